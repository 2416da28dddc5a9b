/*
 * Maps numeric IP addresses to host names, from a text of "address hostname" lines or from single
 * added pairs. Every address, whether parsed or looked up, first goes through one normal form, so
 * equality is a plain byte comparison. load reads a file and hands its text to parse, which builds
 * a new list on the side and swaps it in only when every line was good. One mutex guards the list,
 * and lookups copy their results out while holding it. An address has one name, but a name may
 * have several addresses.
 */
#include "fwork/HostMap.h"

#include <arpa/inet.h>
#include <errno.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/Dprintf.h"

namespace {

// A host map is a short administrator's file; anything near this size is a
// wrong path, not a map.
const long LARGEST_FILE = 16L * 1024 * 1024;

// The address in the map's own form: IPv4 addresses (also those mapped into
// IPv6) as AF_INET, others as AF_INET6, port 0. False for other families.
bool normalize(const struct sockaddr* in, socklen_t length, HostAddress& out) {
    // The whole storage is zeroed because sameAddress compares raw bytes: a leftover port or
    // padding byte would make equal addresses differ. On failure the length stays 0.
    memset(&out.address, 0, sizeof(out.address));
    out.length = 0;
    if (in == nullptr) return false;
    struct sockaddr_in v4;
    memset(&v4, 0, sizeof(v4));
    v4.sin_family = AF_INET;
    // The length is checked before the cast, so a truncated address is refused instead of being
    // read past its end.
    if (in->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in)) {
        v4.sin_addr = reinterpret_cast<const struct sockaddr_in*>(in)->sin_addr;
    } else if (in->sa_family == AF_INET6 && length >= (socklen_t)sizeof(struct sockaddr_in6)) {
        const struct in6_addr& a6 = reinterpret_cast<const struct sockaddr_in6*>(in)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            memcpy(&v4.sin_addr, a6.s6_addr + 12, 4);
        } else {
            struct sockaddr_in6 v6;
            memset(&v6, 0, sizeof(v6));
            v6.sin6_family = AF_INET6;
            // Only the address is carried over. Port, flow label and scope id stay zero, so one
            // link-local address seen on two interfaces matches the same entry.
            v6.sin6_addr = a6;
            memcpy(&out.address, &v6, sizeof(v6));
            out.length = sizeof(v6);
            return true;
        }
    } else {
        return false;
    }
    memcpy(&out.address, &v4, sizeof(v4));
    out.length = sizeof(v4);
    return true;
}

bool parseAddress(const std::string& text, HostAddress& out) {
    struct sockaddr_in v4;
    memset(&v4, 0, sizeof(v4));
    // inet_pton takes numeric text only and returns 1 on success, so "localhost" fails here
    // without a name service being asked.
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return normalize(reinterpret_cast<struct sockaddr*>(&v4), sizeof(v4), out);
    }
    struct sockaddr_in6 v6;
    memset(&v6, 0, sizeof(v6));
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return normalize(reinterpret_cast<struct sockaddr*>(&v6), sizeof(v6), out);
    }
    return false;
}

void addError(string* errors, const char* source, int line, const std::string& what) {
    if (errors == nullptr) return;
    string text;
    text.sprintf("%s, line %d: %s\n", source, line, what.c_str());
    *errors += text;
}

}  // namespace

string HostAddress::text() const {
    char buf[INET6_ADDRSTRLEN];
    const struct sockaddr* sa = reinterpret_cast<const struct sockaddr*>(&address);
    const void* bytes = nullptr;
    if (sa->sa_family == AF_INET)
        bytes = &reinterpret_cast<const struct sockaddr_in*>(&address)->sin_addr;
    else if (sa->sa_family == AF_INET6)
        bytes = &reinterpret_cast<const struct sockaddr_in6*>(&address)->sin6_addr;
    // An address of another family, such as a zeroed one, gives an empty text.
    if (bytes == nullptr || inet_ntop(sa->sa_family, bytes, buf, sizeof(buf)) == nullptr)
        return string("");
    return string(buf);
}

bool HostMap::validHostName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    size_t length = strlen(name);
    if (length > MAX_NAME) return false;
    for (size_t i = 0; i < length; i++) {
        // isalnum is undefined for negative values, which a plain char above 0x7f can be, hence
        // the unsigned char.
        unsigned char c = (unsigned char)name[i];
        if (!isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

// Both sides must come from normalize. Two addresses of length 0 also count as equal.
bool HostMap::sameAddress(const HostAddress& a, const HostAddress& b) {
    return a.length == b.length && memcmp(&a.address, &b.address, a.length) == 0;
}

// Bad lines do not stop the parse: each is reported and the rest still checked, so one run shows
// them all. Any bad line gives -1 and leaves the map as it was. A null text counts as empty and
// clears the map.
int HostMap::parse(const char* text, const char* source, string* errors) {
    if (source == nullptr) source = "host map";
    std::vector<Entry> parsed;
    std::vector<int> lineOf;  // the line each parsed entry came from
    bool bad = false;
    const char* p = text ? text : "";
    for (int line = 1; *p != '\0'; line++) {
        const char* end = strchr(p, '\n');
        std::string content = end ? std::string(p, end - p) : std::string(p);
        // A last line without a newline moves p to the terminating null, which ends the loop.
        p = end ? end + 1 : p + content.size();
        size_t comment = content.find('#');
        if (comment != std::string::npos) content.erase(comment);

        std::vector<std::string> words;
        size_t at = 0;
        // The carriage return counts as a blank, so files with CRLF line ends parse the same.
        const char* blanks = " \t\r\f\v";
        while (true) {
            size_t start = content.find_first_not_of(blanks, at);
            if (start == std::string::npos) break;
            size_t stop = content.find_first_of(blanks, start);
            words.push_back(content.substr(start, stop == std::string::npos ? std::string::npos
                                                                             : stop - start));
            if (stop == std::string::npos) break;
            at = stop;
        }
        if (words.empty()) continue;
        if (words.size() != 2) {
            addError(errors, source, line,
                     "expected \"address hostname\", found " + std::to_string(words.size()) +
                         (words.size() == 1 ? " word" : " words"));
            bad = true;
            continue;
        }
        Entry entry;
        if (!parseAddress(words[0], entry.address)) {
            addError(errors, source, line,
                     "\"" + words[0] + "\" is not a numeric IPv4 or IPv6 address");
            bad = true;
            continue;
        }
        if (!validHostName(words[1].c_str())) {
            addError(errors, source, line, "\"" + words[1] + "\" is not a valid host name");
            bad = true;
            continue;
        }
        entry.name = words[1].c_str();
        bool duplicate = false;
        for (size_t i = 0; i < parsed.size(); i++) {
            // parsed holds an address at most once, so the first match settles it. The same name
            // again is dropped quietly, another name is an error.
            if (!sameAddress(parsed[i].address, entry.address)) continue;
            duplicate = true;
            if (!(parsed[i].name == entry.name)) {
                addError(errors, source, line,
                         "address " + words[0] + " is already given to " +
                             parsed[i].name.c_str() + " on line " + std::to_string(lineOf[i]));
                bad = true;
            }
            break;
        }
        if (duplicate) continue;
        parsed.push_back(entry);
        // Pushed together with the entry, so that index i means the same pair in both vectors.
        lineOf.push_back(line);
    }
    if (bad) return -1;
    // The lock is taken only for the swap, so lookups never wait for parsing. The old entries end
    // up in parsed, which is destroyed after the lock is released.
    MutexLock held(lock);
    entries.swap(parsed);
    return 0;
}

int HostMap::add(const char* address, const char* name) {
    Entry entry;
    if (address == nullptr || name == nullptr || !parseAddress(address, entry.address) || !validHostName(name))
        return -1;
    entry.name = name;
    MutexLock held(lock);
    // Check and insertion share one lock, so two threads cannot both add the same address.
    // Repeating a known pair succeeds without a second entry.
    for (const Entry& e : entries)
        if (sameAddress(e.address, entry.address)) return strcmp(e.name.c_str(), name) == 0 ? 0 : -1;
    entries.push_back(entry);
    return 0;
}

int HostMap::load(const char* path) {
    FILE* file = path ? fopen(path, "re") : nullptr;
    if (file == nullptr) {
        dprintfx(D_ALWAYS, "%s: Cannot open the host map %s: %s.\n", dprintf_command(),
                 path ? path : "(none)", strerror(errno));
        return -1;
    }
    std::string text;
    char buf[8192];
    size_t n;
    bool tooLarge = false;
    while ((n = fread(buf, 1, sizeof(buf), file)) > 0) {
        text.append(buf, n);
        // Checked after each chunk, so memory stays bounded even for a path that never ends, such
        // as a device.
        if ((long)text.size() > LARGEST_FILE) {
            tooLarge = true;
            break;
        }
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed || tooLarge) {
        dprintfx(D_ALWAYS, "%s: Cannot read the host map %s: %s.\n", dprintf_command(), path,
                 tooLarge ? "the file is larger than 16 MiB" : strerror(errno));
        return -1;
    }
    // parse stops at the first null byte, so a file containing one would otherwise load cut short
    // with no error.
    if (text.find('\0') != std::string::npos) {
        dprintfx(D_ALWAYS, "%s: The host map %s is not a text file.\n", dprintf_command(), path);
        return -1;
    }
    string errors;
    if (parse(text.c_str(), path, &errors) != 0) {
        const char* line = errors.c_str();
        while (*line != '\0') {
            const char* end = strchr(line, '\n');
            // The precision of %.*s must be an int. Each error is logged separately so that every
            // line carries the program's name.
            int length = end ? (int)(end - line) : (int)strlen(line);
            dprintfx(D_ALWAYS, "%s: %.*s\n", dprintf_command(), length, line);
            line += length + (end ? 1 : 0);
        }
        dprintfx(D_ALWAYS, "%s: The host map %s was not loaded; the map in force is kept.\n",
                 dprintf_command(), path);
        return -1;
    }
    return 0;
}

bool HostMap::hostName(const struct sockaddr* address, socklen_t length, string& name) const {
    HostAddress wanted;
    // Normalizing needs no lock. The port is dropped here, so a connection's ephemeral source port
    // does not matter; on a miss name is left unchanged.
    if (!normalize(address, length, wanted)) return false;
    MutexLock held(lock);
    for (const Entry& entry : entries) {
        if (sameAddress(entry.address, wanted)) {
            name = entry.name;
            return true;
        }
    }
    return false;
}

// Addresses come back as copies in map order, and names match exactly, including case.
std::vector<HostAddress> HostMap::addressesOf(const char* name) const {
    std::vector<HostAddress> found;
    if (name == nullptr) return found;
    MutexLock held(lock);
    for (const Entry& entry : entries)
        if (entry.name == name) found.push_back(entry.address);
    return found;
}

int HostMap::size() const {
    MutexLock held(lock);
    return (int)entries.size();
}

// Initialization of a local static is thread-safe, so concurrent first calls get the same map.
HostMap& HostMap::theHostMap() {
    // Never destroyed: listener threads may still look up at exit.
    static HostMap* map = new HostMap;
    return *map;
}

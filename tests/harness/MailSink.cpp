/*
 * Writes a small shell wrapper that runs the capture program with its output folder set, and reads
 * the filed messages back from that folder. The constructor prepares folder and wrapper once;
 * after that each call of messages() reads the directory again, so nothing is cached. Each file is
 * split into arguments and text, and Message picks recipients, headers and body out of those on
 * demand.
 */
#include "MailSink.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "support/WaitUntil.h"

namespace qvharness {

namespace {

// One word for sh: in single quotes, each quote written as '\''.
std::string shellWord(const std::string& text) {
    // sh has no escape inside single quotes, so the quoted stretch is closed, an escaped quote
    // added and a new stretch opened: it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// A filed message as the capture program writes it: one "arg <text>" line
// per argument (its own name first), "--", then what it read.
bool parseFiled(const std::string& all, MailSink::Message& message) {
    size_t at = 0;
    bool first = true;
    while (all.compare(at, 4, "arg ") == 0) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) return false;
        // The program's own name is dropped, so the lines "arg prog", "arg -oi", "arg bob" leave
        // -oi and bob.
        if (!first) message.arguments.push_back(all.substr(at + 4, end - at - 4));
        first = false;
        at = end + 1;
    }
    if (all.compare(at, 3, "--\n") != 0) return false;
    message.text = all.substr(at + 3);
    return true;
}

}  // namespace

std::vector<std::string> MailSink::Message::recipients() const {
    std::vector<std::string> names;
    for (const std::string& argument : arguments)
        if (argument != "-oi") names.push_back(argument);
    return names;
}

std::string MailSink::Message::header(const std::string& name) const {
    std::istringstream lines(text);
    std::string line;
    // Stops at the first empty line, so a body line that looks like a header is not matched. The
    // match is case-sensitive and the first one wins.
    while (std::getline(lines, line) && !line.empty())
        if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
    return "";
}

std::string MailSink::Message::body() const {
    size_t end = text.find("\n\n");
    return end == std::string::npos ? "" : text.substr(end + 2);
}

MailSink::MailSink(const std::string& capture, const std::string& folder)
    : dir(folder), wrapper(folder + "/mail-program") {
    // The result is not checked because the folder may already exist; one that cannot be written
    // shows when the wrapper's stream fails, and written then stays false.
    mkdir(dir.c_str(), 0755);
    std::string aside = wrapper + ".new";
    {
        std::ofstream out(aside, std::ios::trunc);
        out << "#!/bin/sh\n"
            << "QV_MAIL_CAPTURE_DIR=" << shellWord(dir) << "\n"
            << "export QV_MAIL_CAPTURE_DIR\n"
            << "exec " << shellWord(capture) << " \"$@\"\n";
        out.flush();
        if (!out.good()) return;
    }
    // The mode is set before the rename, so the wrapper appears under its final name complete and
    // executable.
    written = chmod(aside.c_str(), 0755) == 0 && rename(aside.c_str(), wrapper.c_str()) == 0;
}

std::vector<MailSink::Message> MailSink::messages() const {
    // (modification time, name, message): filing order, then name.
    std::vector<std::tuple<long long, std::string, Message>> filed;
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) return {};
    while (struct dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        // This also passes over the wrapper, since "mail-program" has a dash where the prefix
        // needs a dot.
        if (name.compare(0, 5, "mail.") != 0) continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        Message message;
        if (!parseFiled(all.str(), message)) continue;
        long long when = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        filed.emplace_back(when, name, message);
    }
    closedir(folder);
    std::sort(filed.begin(), filed.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<Message> ordered;
    for (auto& each : filed) ordered.push_back(std::get<2>(each));
    return ordered;
}

bool MailSink::waitForMessages(size_t count, int ms) const {
    return waitUntil([&] { return messages().size() >= count; }, ms, 10);
}

}  // namespace qvharness

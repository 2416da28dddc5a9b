/*
 * Runs the fake managers program as a child and exchanges data with it through two files in the
 * test's folder. start() learns the ports from the ready line in the output file, and entries()
 * parses the journal file afresh on each call. The line writer and the parser are two halves of
 * one format, so a change to the field order or names in one must be made in the other.
 */
#include "FakeManagers.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "support/WaitUntil.h"

namespace qvharness {

namespace {

// The text after this prefix is split into name=port fields, so the trailing blank belongs to the
// prefix.
const char READY[] = "FAKE_MANAGERS ready ";

// The value of "name=value" in `field` when its name is `name`.
bool fieldValue(const std::string& field, const char* name, std::string& value) {
    std::string prefix = std::string(name) + "=";
    // The equals sign is part of the comparison, so a longer name that starts the same way does
    // not match: "code=19" gives "19" for the name code, while "codes=19" is refused.
    if (field.compare(0, prefix.size(), prefix) != 0) return false;
    value = field.substr(prefix.size());
    return true;
}

bool number(const std::string& text, long long& value, int base = 10) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = strtoll(text.c_str(), &end, base);
    // The whole text must be consumed: "19" passes, "19x" does not. The value is written even when
    // the result is false, so callers must test the result first.
    return *end == '\0';
}

// The whole lines of `text`: a last line still being written is left out.
std::vector<std::string> wholeLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // A line counts once its newline is found, so "a\nb" yields just "a" and the rest is picked up
    // by a later read.
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

}  // namespace

std::string fakeManagersJournalLine(const std::string& kind, const Received& r) {
    if (r.malformed) return kind + " malformed";
    std::string words;
    char word[16];
    for (size_t i = 0; i < r.body.size(); i++) {
        // A body of 1 and 47 becomes "00000001,0000002f". The longest piece is a comma, eight
        // digits and the terminator, 10 of the 16 bytes.
        snprintf(word, sizeof word, "%s%08x", i ? "," : "", r.body[i]);
        words += word;
    }
    std::ostringstream line;
    line << kind << " code=" << r.code << " origin=" << r.origin << " destination=" << r.destination
         << " version=" << r.version << " host=" << r.sender << " credential=" << r.credential_bytes
         << " words=" << words;
    return line.str();
}

Received sentOrderEntry(int code, const Header& header, const std::string& daemon) {
    Received entry;
    entry.code = code;
    entry.origin = header.origin;
    entry.destination = header.destination;
    entry.version = header.version;
    entry.sender = daemon;
    return entry;
}

bool parseFakeManagersJournalLine(const std::string& line, FakeManagersEntry& entry) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string field; fields >> field;) parts.push_back(field);
    // Clears what an earlier line left in the caller's entry, since the words are appended below.
    entry = FakeManagersEntry();
    if (parts.empty()) return false;
    entry.kind = parts[0];
    if (parts.size() == 2 && parts[1] == "malformed") {
        entry.malformed = true;
        return true;
    }
    // The kind, six header fields and the words make eight parts. An empty body still counts,
    // because "words=" stays as a part.
    if (parts.size() != 8) return false;
    long long value[6];
    const char* names[] = {"code", "origin", "destination", "version", "host", "credential"};
    std::string text;
    for (int i = 0; i < 6; i++) {
        if (!fieldValue(parts[i + 1], names[i], text)) return false;
        // The host is text, so value[4] stays unset and must not be read below.
        if (i == 4) entry.host = text;
        else if (!number(text, value[i])) return false;
    }
    entry.code = (int)value[0];
    entry.origin = (int)value[1];
    entry.destination = (int)value[2];
    entry.version = (int)value[3];
    entry.credential_bytes = (size_t)value[5];
    if (!fieldValue(parts[7], "words", text)) return false;
    std::istringstream words(text);
    for (std::string word; std::getline(words, word, ',');) {
        long long w;
        if (!number(word, w, 16)) return false;
        entry.words.push_back((unsigned)w);
    }
    return true;
}

FakeManagers::FakeManagers(const std::string& program, const LoopbackBlock& block,
                           const std::string& host, const std::string& folder)
    : program(program), host_address(block.addressOf(host)),
      journal(folder + "/fake-managers.journal"), output(folder + "/fake-managers.out") {}

bool FakeManagers::start(const std::vector<std::string>& options, std::string* why, int ms) {
    std::vector<std::string> argv = {program, "--address", host_address, "--journal", journal};
    argv.insert(argv.end(), options.begin(), options.end());
    ProgramOptions io;
    io.output = output;
    io.errors = output;
    child = children.start(argv, io);
    if (child < 0) {
        if (why) *why = "cannot start " + program;
        return false;
    }
    LogWatch out(output);
    // The wait also ends when the child exits, so a program that fails at startup is reported
    // without using up the whole time. The second search then tells a ready program from one that
    // ended or timed out.
    bool ready = waitUntil([&] { return out.find(READY) >= 0 || !children.running(child); }, ms, 10) &&
                 out.find(READY) >= 0;
    if (!ready) {
        if (why) *why = program + " is not ready: " + out.text();
        return false;
    }
    std::string line = out.lines()[out.find(READY)];
    std::istringstream fields(line.substr(sizeof READY - 1));
    // Fields with another name or a value that is not a number are passed over, and the port
    // concerned keeps its earlier value.
    for (std::string field, value; fields >> field;) {
        long long port = 0;
        if (fieldValue(field, "negotiator", value) && number(value, port)) negotiator_port = (int)port;
        if (fieldValue(field, "collector", value) && number(value, port)) collector_port = (int)port;
        if (fieldValue(field, "resmgr", value) && number(value, port)) resmgr_port = (int)port;
    }
    return true;
}

int FakeManagers::stop(int ms) {
    children.signal(child, SIGTERM);
    return children.wait(child, ms);
}

std::vector<FakeManagersEntry> FakeManagers::entries() const {
    std::vector<FakeManagersEntry> found;
    for (const std::string& line : wholeLines(LogWatch(journal).text())) {
        FakeManagersEntry entry;
        if (parseFakeManagersJournalLine(line, entry)) found.push_back(entry);
    }
    return found;
}

bool FakeManagers::waitForEntry(const std::string& kind, int code, int ms) const {
    return waitUntil(
        [&] {
            // Entries journaled before the call count too, so this can return at once. Malformed
            // ones are excluded because their code stays 0 and would otherwise match a wait for
            // code 0.
            for (const FakeManagersEntry& entry : entries())
                if (entry.kind == kind && !entry.malformed && entry.code == code) return true;
            return false;
        },
        ms, 10);
}

}  // namespace qvharness

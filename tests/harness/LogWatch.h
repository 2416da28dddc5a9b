// Reads a log file another process (or thread) writes: finds and counts
// lines, and waits, with a deadline, for a line to appear. Holds only the
// path: every call reads the file afresh; any thread may call.
#ifndef QV_TESTS_HARNESS_LOG_WATCH_H
#define QV_TESTS_HARNESS_LOG_WATCH_H

#include <string>
#include <vector>

namespace qvharness {

class LogWatch {
public:
    explicit LogWatch(const std::string& file) : path(file) {}

    // The file's lines now (none when it does not exist yet).
    std::vector<std::string> lines() const;
    // The index of the first line holding `text`, -1 when none does.
    int find(const std::string& text) const;
    int count(const std::string& text) const;
    // Waits at most `ms` for a line holding `text`.
    bool waitForLine(const std::string& text, int ms = 10000) const;
    // The whole file, for a failure message.
    std::string text() const;

    const std::string path;
};

}  // namespace qvharness

#endif

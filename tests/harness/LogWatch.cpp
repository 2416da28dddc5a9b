/*
 * Searches a log by opening it and reading it whole on every call, so lines appended since the
 * last call are seen. A file that cannot be opened reads as empty: find() gives -1, count() gives
 * 0 and waitForLine() goes on trying until its time is up.
 */
#include "LogWatch.h"

#include <fstream>
#include <sstream>

#include "Waiting.h"

namespace qvharness {

std::vector<std::string> LogWatch::lines() const {
    std::vector<std::string> all;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) all.push_back(line);
    return all;
}

int LogWatch::find(const std::string& text) const {
    std::vector<std::string> all = lines();
    for (size_t i = 0; i < all.size(); i++)
        if (all[i].find(text) != std::string::npos) return (int)i;
    return -1;
}

int LogWatch::count(const std::string& text) const {
    // Counts lines, not occurrences: a line holding `text` twice adds one.
    int n = 0;
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) n++;
    return n;
}

bool LogWatch::waitForLine(const std::string& text, int ms) const {
    return waitUntil([&] { return find(text) >= 0; }, ms, 10);
}

std::string LogWatch::text() const {
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace qvharness

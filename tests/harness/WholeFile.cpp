/*
 * Replaces a file through a neighbour named with ".new", and reads one back whole.
 */
#include "WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qvharness {

bool writeWhole(const std::string& path, const std::string& text, std::string* why) {
    std::string aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // Flushed first, so that a failed write shows here and the old file stays in place.
        if (!out.good()) {
            if (why) *why = "cannot write " + aside;
            return false;
        }
    }
    // The stream is closed by now, and both names share a folder, so rename replaces the target in
    // one step.
    if (rename(aside.c_str(), path.c_str()) != 0) {
        if (why) *why = "cannot rename " + aside + ": " + strerror(errno);
        return false;
    }
    return true;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qvharness

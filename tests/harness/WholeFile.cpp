#include "WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qvharness {

bool writeWhole(const std::string& path, const std::string& text, std::string* why) {
    std::string aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out.good()) {
            if (why) *why = "cannot write " + aside;
            return false;
        }
    }
    if (rename(aside.c_str(), path.c_str()) != 0) {
        if (why) *why = "cannot rename " + aside + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qvharness

// A scratch directory for one test, removed with everything in it when the
// test's object goes. Symbolic links inside are removed, never followed.
#ifndef QV_TESTS_SUPPORT_SCRATCH_DIR_H
#define QV_TESTS_SUPPORT_SCRATCH_DIR_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/qvtest.XXXXXX";
        const char* made = mkdtemp(name);
        EXPECT_NE(made, nullptr);
        dir = made ? made : "/nonexistent";
    }
    ~ScratchDir() {
        nftw(
            dir.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& root() const { return dir; }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // The whole of the file at `path` ("" when it cannot be read).
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes `text` as the file `name` and gives its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::string file = path(name);
        std::ofstream out(file, std::ios::binary);
        out << text;
        return file;
    }

private:
    std::string dir;
};

#endif

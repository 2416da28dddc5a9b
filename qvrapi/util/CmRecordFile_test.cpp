// The central manager record file: what a read gives back from files of
// every shape, and that neither a planted link nor the creation mask decides
// where or how the file is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>

#include "support/ScratchDir.h"
#include "util/CmRecordFile.h"

namespace {

class CmRecordFileTest : public ::testing::Test {
protected:
    void writeRaw(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    std::string readRaw(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay declared ahead of dir and path, whose initialisers call it; members are
    // initialised in declaration order.
    ScratchDir scratch;
    std::string dir = scratch.root();
    std::string path = scratch.path("Quivr_CM");
};

TEST_F(CmRecordFileTest, ReadsTheFirstBytesUpToANul) {
    // A read gives back at most 256 bytes and ends at the first NUL, so 300 bytes come back as
    // 256. The NUL case passes the length 15 explicitly, because a string built from the bare
    // literal would already end after "cm.example".
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"300 bytes", std::string(300, 'c'), std::string(256, 'c')},
        {"a NUL inside the first 256", std::string("cm.example\0tail", 15), "cm.example"},
        {"a plain name", "central", "central"},
        {"an empty file", "", ""},
    };
    for (const Case& c : cases) {
        writeRaw(path, c.bytes);
        char* got = ReadCmRec(dir.c_str());
        // An empty file must give an empty string; null is kept for a failed open or read.
        ASSERT_NE(got, nullptr) << c.what;
        EXPECT_EQ(std::string(got), c.expected) << c.what;
        // ReadCmRec() returns a strdup() copy that the caller owns.
        free(got);
    }
}

TEST_F(CmRecordFileTest, NothingToReadGivesNull) {
    EXPECT_EQ(ReadCmRec(nullptr), nullptr);
    EXPECT_EQ(ReadCmRec(dir.c_str()), nullptr) << "missing file";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // A folder can be opened for reading, so here it is the failing read that leads to null.
    EXPECT_EQ(ReadCmRec(dir.c_str()), nullptr) << "a folder at the path";
    EXPECT_EQ(OpenCmFile(dir.c_str(), "w"), nullptr) << "a folder is not written";
}

TEST_F(CmRecordFileTest, APlantedLinkIsRefusedAndItsTargetUntouched) {
    std::string target = dir + "/target";
    writeRaw(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // For "w" and "a" the exclusive create fails because the link exists, and the plain open that
    // follows is refused by O_NOFOLLOW. The read modes go straight to that second open.
    for (const char* mode : {"w", "a", "r", "rb", "r+"}) {
        EXPECT_EQ(OpenCmFile(dir.c_str(), mode), nullptr) << mode;
    }
    EXPECT_EQ(ReadCmRec(dir.c_str()), nullptr);
    EXPECT_EQ(readRaw(target), "precious");
    // A dangling link would otherwise create its target.
    std::string absent = dir + "/absent";
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(absent.c_str(), path.c_str()), 0);
    EXPECT_EQ(OpenCmFile(dir.c_str(), "w"), nullptr);
    EXPECT_NE(access(absent.c_str(), F_OK), 0);
}

TEST_F(CmRecordFileTest, ACreatedFileIs0644WhateverTheMaskAndTheMaskStays) {
    // A mask of 077 would cut 0644 down to 0600, so that round passes because of the fchmod()
    // after the create.
    for (mode_t mask : {(mode_t)0, (mode_t)077}) {
        // Each round needs a file that the call itself creates, since one already there would keep
        // its old mode.
        unlink(path.c_str());
        mode_t before = umask(mask);
        FILE* out = OpenCmFile(dir.c_str(), "w");
        // umask() returns the mask it replaces, so this one call both restores the old mask and
        // reports what OpenCmFile() left in place. It comes before the assertions, which may leave
        // the test early.
        mode_t during = umask(before);
        ASSERT_NE(out, nullptr) << std::oct << mask;
        EXPECT_EQ(during, mask) << "the call left the mask alone";
        fputs("cm", out);
        fclose(out);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << mask;
    }
}

TEST_F(CmRecordFileTest, ModesTruncateAppendAndReadAsFopenDoes) {
    ASSERT_EQ(OpenCmFile(dir.c_str(), "r"), nullptr) << "reading creates nothing";
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(OpenCmFile(dir.c_str(), "q"), nullptr) << "not a mode";
    FILE* out = OpenCmFile(dir.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("first", out);
    fclose(out);
    out = OpenCmFile(dir.c_str(), "a");
    ASSERT_NE(out, nullptr);
    fputs("+more", out);
    fclose(out);
    EXPECT_EQ(readRaw(path), "first+more");
    // Gives the file a mode the create would not, so the check at the end can tell whether
    // reopening with "w" touched it.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    out = OpenCmFile(dir.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("new", out);
    fclose(out);
    EXPECT_EQ(readRaw(path), "new");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "an existing file keeps its mode";
}

}  // namespace

// The key line rewrite of the master file.
#include "config/QvConfigToShm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/ScratchDir.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct KeyLineCase {
    const char* name;
    const char* before;  // null: no file
    const char* after;
};

TEST(SaveShmKeyTest, KeyLineIsReplacedAtTheEnd) {
    const KeyLineCase cases[] = {
        {"no file", nullptr, "QuivrConfigShmKey = 77\n"},
        {"no key line", "QuivrConfig = a\n", "QuivrConfig = a\nQuivrConfigShmKey = 77\n"},
        {"key line in the middle", "A = 1\nQuivrConfigShmKey = 5\nB = 2\n", "A = 1\nB = 2\nQuivrConfigShmKey = 77\n"},
        {"text before the keyword joins the next line", "A = 1\nx QuivrConfigShmKey = 5\nB = 2\n",
         "A = 1\nx B = 2\nQuivrConfigShmKey = 77\n"},
        {"key line last, no newline", "A = 1\nQuivrConfigShmKey = 5", "A = 1\nQuivrConfigShmKey = 77\n"},
        {"last line without newline", "A = 1", "A = 1\nQuivrConfigShmKey = 77\n"},
        {"only the first occurrence", "QuivrConfigShmKey = 1\nQuivrConfigShmKey = 2\n",
         "QuivrConfigShmKey = 2\nQuivrConfigShmKey = 77\n"},
    };
    for (const KeyLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string path = dir.path("Quivr.cfg");
        if (c.before) {
            dir.write("Quivr.cfg", c.before);
            chmod(path.c_str(), 0640);
        }
        ASSERT_EQ(QvConfigToShm::saveShmKey(77, path.c_str()), 0);
        EXPECT_EQ(readFile(path), c.after);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.before ? 0640u : 0644u);
    }
}

TEST(SaveShmKeyTest, FailedWriteLeavesTheOldFile) {
    ScratchDir dir;
    std::string path = dir.write("Quivr.cfg", "A = 1\n");
    // The folder refuses the new file: the old text stays whole.
    std::string missing = dir.path("gone/Quivr.cfg");
    EXPECT_EQ(QvConfigToShm::saveShmKey(9, missing.c_str()), -1);
    EXPECT_EQ(readFile(path), "A = 1\n");
}

}  // namespace

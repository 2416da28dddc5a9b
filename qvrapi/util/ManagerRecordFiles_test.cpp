// The manager record files: each writer leaves exactly the name's bytes in a
// regular file of mode 0644, whatever was planted at the file's name or at
// its aside name, and the removers take the file away.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ScratchDir.h"
#include "util/ManagerRecordFiles.h"

namespace {

// Ties a file name to its writer and remover, so both tests can run the same checks on each kind
// of record.
struct RecordFile {
    const char* file;
    int (*write)(const char*, const char*);
    int (*remove)(const char*);
};
const RecordFile FILES[] = {
    {"Quivr_CM", write_cm_rec, remove_cm_rec},
    {"Quivr_RESD", write_resd_rec, remove_resd_rec},
    {"Quivr_REGMGR", write_regmgr_rec, remove_regmgr_rec},
};

std::string readRaw(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeRaw(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

TEST(ManagerRecordFilesTest, TheNameIsWrittenWholeAndNothingPlantedIsFollowed) {
    // What lies in the folder before the write: nothing, a longer record, or a link to the victim
    // file at the final or the aside name.
    enum Planted { NOTHING, OLDER_RECORD, LINK_AT_NAME, LINK_AT_ASIDE };
    struct Case {
        const char* what;
        Planted planted;
        std::string name;
        std::string expected;
    } cases[] = {
        {"a new file", NOTHING, "hostB", "hostB"},
        {"a longer record replaced", OLDER_RECORD, "hostB", "hostB"},
        {"a link at the name", LINK_AT_NAME, "hostB", "hostB"},
        {"a link at the aside name", LINK_AT_ASIDE, "hostB", "hostB"},
        {"a name past the bound", NOTHING, std::string(300, 'h'), std::string(256, 'h')},
    };
    // Under this mask a plain create would give 0600, so the 0644 check below depends on the
    // writer setting the mode itself.
    mode_t mask = umask(077);
    for (const RecordFile& f : FILES)
        for (const Case& c : cases) {
            // A fresh folder for each pair keeps one case's files out of the next.
            ScratchDir scratch;
            std::string path = scratch.path(f.file);
            // Target of the planted links; changed contents would show that a write went through
            // one.
            std::string victim = scratch.path("victim");
            writeRaw(victim, "untouched");
            // 27 bytes against the 5 of "hostB": overwriting in place without truncation would
            // leave the old tail behind.
            if (c.planted == OLDER_RECORD) writeRaw(path, "a-much-longer-old-host-name");
            std::string link = c.planted == LINK_AT_NAME ? path : c.planted == LINK_AT_ASIDE ? path + ".new" : "";
            if (!link.empty()) {
                ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
            }
            ASSERT_EQ(0, f.write(scratch.root().c_str(), c.name.c_str())) << f.file << ": " << c.what;
            struct stat st;
            // lstat() looks at the name itself, so a link still standing there would fail the
            // regular file check instead of being followed.
            ASSERT_EQ(0, lstat(path.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode)) << f.file << ": " << c.what;
            EXPECT_EQ(0644u, st.st_mode & 07777) << f.file << ": " << c.what;
            EXPECT_EQ(c.expected, readRaw(path)) << f.file << ": " << c.what;
            EXPECT_EQ("untouched", readRaw(victim)) << f.file << ": " << c.what;
            EXPECT_NE(0, lstat((path + ".new").c_str(), &st)) << "the aside copy is left: " << c.what;
            EXPECT_EQ(0, f.remove(scratch.root().c_str()));
            EXPECT_NE(0, lstat(path.c_str(), &st));
            // Removing what is not there is no failure.
            EXPECT_EQ(0, f.remove(scratch.root().c_str()));
        }
    umask(mask);
}

TEST(ManagerRecordFilesTest, AFolderThatCannotTakeTheFileFails) {
    ScratchDir scratch;
    std::string missing = scratch.path("no-such-folder");
    for (const RecordFile& f : FILES) {
        // Cleared so that the ENOENT below comes from this write. Clearing the aside name in a
        // missing folder gives ENOENT, which the writer tolerates; the create after it fails with
        // the same error and ends the call.
        errno = 0;
        EXPECT_EQ(-1, f.write(missing.c_str(), "hostB")) << f.file;
        EXPECT_EQ(ENOENT, errno) << f.file;
        EXPECT_EQ(-1, f.write(nullptr, "hostB")) << f.file;
        EXPECT_EQ(EINVAL, errno) << f.file;
        // An empty folder name is refused; joined with "/" it would otherwise point into the root
        // folder.
        EXPECT_EQ(-1, f.remove("")) << f.file;
    }
    // The central manager's file is the one the commands read.
    ASSERT_EQ(0, write_cm_rec(scratch.root().c_str(), "hostC"));
    // Reads through the other module, which shows that both agree on the file name and that the
    // missing terminator does no harm.
    char* read = ReadCmRec(scratch.root().c_str());
    ASSERT_NE(nullptr, read);
    EXPECT_STREQ("hostC", read);
    free(read);
}

}  // namespace

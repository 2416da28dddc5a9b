// The location file reader: the fields, and the files it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/DefaultCapture.h"
#include "db/CfglocData.h"

namespace {

// Each test works on one file in a directory of its own. The base class supplies the captured log,
// so it is set up first and taken down last.
class CfglocTest : public DefaultCaptureTest {
protected:
    void SetUp() override {
        DefaultCaptureTest::SetUp();
        char templ[] = "/tmp/qvcfgloc.XXXXXX";
        dir = mkdtemp(templ);
        path = dir + "/cfgloc";
    }
    void TearDown() override {
        // The file goes first, because rmdir removes only an empty directory.
        unlink(path.c_str());
        rmdir(dir.c_str());
        DefaultCaptureTest::TearDown();
    }
    void write(const std::string& text, mode_t mode) {
        unlink(path.c_str());
        // The stream is a temporary, closed at the end of this statement. chmod then sets the
        // exact mode, which the umask could otherwise have narrowed.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    std::string dir, path;
};

TEST_F(CfglocTest, ReadsTheFourFields) {
    // Mixes a comment, an empty line, upper case and stray blanks and tabs, all of which the
    // reader has to accept.
    write("# where the configuration lives\n\n  KIND = postgresql\ndsn=quivrdb\n\tuser =  quivr \n"
          "password = pa ss=word#1\n",
          0600);
    CfglocData d;
    ASSERT_EQ(0, get_cfglocData(path.c_str(), d));
    EXPECT_STREQ("postgresql", d.type.c_str());
    EXPECT_STREQ("quivrdb", d.dataSource.c_str());
    EXPECT_STREQ("quivr", d.user.c_str());
    EXPECT_STREQ("pa ss=word#1", d.password.c_str()) << "the value runs to the line end";
    EXPECT_EQ(std::string::npos, capture->all().find("pa ss")) << "never logged";
}

TEST_F(CfglocTest, TheDefaultPathIsTheToolkitsUnlessSet) {
    EXPECT_STREQ("/etc/yorq/cfgloc", cfglocPath());
    write("dsn = local\n", 0640);
    setCfglocPath(path.c_str());
    CfglocData d;
    EXPECT_EQ(0, get_cfglocData(nullptr, d));
    EXPECT_STREQ("local", d.dataSource.c_str());
    // The path is shared by the process, so it is put back for the tests that follow.
    setCfglocPath(nullptr);
    EXPECT_STREQ("/etc/yorq/cfgloc", cfglocPath());
}

TEST_F(CfglocTest, RefusedFilesLeaveTheRecordAlone) {
    struct Case {
        const char* text;
        mode_t mode;
        int result;
        const char* logged;
    } cases[] = {
        {"dsn = x\npassword = hunter2\n", 0644, -2, "not used"},      // others may read it
        {"dsn = x\npassword = hunter2\n", 0602, -2, "not used"},      // others may write it
        {"dsn = x\npasword = hunter2\n", 0600, -3, "line 2"},         // a misspelt keyword
        {"dsn = x\nhunter2\n", 0600, -3, "line 2"},                    // no "="
        {"= hunter2\n", 0600, -3, "line 1"},                           // no keyword
    };
    for (const Case& c : cases) {
        write(c.text, c.mode);
        CfglocData d;
        // In several cases the first line is valid, yet its x must not replace this value when the
        // file as a whole is refused.
        d.dataSource = "before";
        EXPECT_EQ(c.result, get_cfglocData(path.c_str(), d)) << c.text;
        EXPECT_STREQ("before", d.dataSource.c_str());
        std::string log = capture->all();
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        EXPECT_NE(std::string::npos, log.find(path)) << log;
        EXPECT_EQ(std::string::npos, log.find("hunter2")) << log;
    }
    CfglocData d;
    EXPECT_EQ(-1, get_cfglocData((dir + "/absent").c_str(), d));
    // A directory can be opened for reading, so it is the check for a regular file that refuses
    // it.
    EXPECT_EQ(-2, get_cfglocData(dir.c_str(), d)) << "a directory";
}

}  // namespace

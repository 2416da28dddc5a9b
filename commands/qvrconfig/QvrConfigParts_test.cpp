// The pieces of qvrconfig that need no database: the -c words as entries,
// the split of a cluster topology file, the rewrite of the master file and
// its replacement as a whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "MasterFileEdit.h"
#include "QvrConfigFixtures.h"
#include "StringsConvert.h"
#include "TopologySplit.h"
#include "support/ScratchDir.h"
#include "util/QvGetOpt.h"

namespace {

TEST(StringsConvertTest, EntriesOfTheWords) {
    struct Case {
        std::vector<const char*> words;
        std::vector<std::string> entries;  // empty with refused
        bool refused;
    };
    const Case cases[] = {
        {{"A=1", "B=x", "y"}, {"A=1", "B=x y "}, false},  // a value keeps its blanks
        {{"MACHPRIO=a>=b"}, {"MACHPRIO=a>=b "}, false},    // the operator stays in the value
        {{"x", "y=1"}, {}, true},                          // a word before the first key
        {{"a=b=c"}, {"a=", "b=c "}, false},
        {{}, {}, true},                                    // nothing to convert
        {{"=x"}, {}, true},                                // a delimiter first
        {{"A=b!="}, {"A=b!= "}, false},                    // a value ending in an operator
        {{"A", "<=", "3"}, {}, true},                      // an operator with no key
        {{"start=", "(", "LoadAvg", "<", "0.5", ")"}, {"start= ( LoadAvg < 0.5 ) "}, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
        char** got = strings_convert(argv.data(), '=');
        std::string label = c.words.empty() ? "(none)" : c.words[0];
        if (c.refused) {
            EXPECT_EQ(nullptr, got) << label;
            QvGetOpt::freelist(got);
            continue;
        }
        ASSERT_NE(nullptr, got) << label;
        std::vector<std::string> entries;
        for (char** e = got; *e; e++) entries.push_back(*e);
        EXPECT_EQ(c.entries, entries) << label;
        QvGetOpt::freelist(got);
    }
}

class TopologySplitTest : public ::testing::Test {
protected:
    // The fixture's topology file, read from the scratch folder under the
    // name the expected files give it.
    void SetUp() override {
        topology = dir.write("cluster.topo", fixture("cluster.topo"));
        config = dir.path("Quivr_config.tmp");
        admin = dir.path("Quivr_admin.tmp");
    }
    std::string expected(const std::string& name) {
        return replaced(replaced(fixture(name), "/opt/site/cluster.topo", topology), "/tmp/Quivr_admin.Ab12Cd",
                        admin);
    }
    ScratchDir dir;
    std::string topology, config, admin;
};

TEST_F(TopologySplitTest, BothFilesAsTheFixturesHaveThem) {
    EXPECT_EQ(3, gen_tmp_configs(topology.c_str(), config.c_str(), admin.c_str()));
    EXPECT_EQ(expected("Quivr_config.topology"), ScratchDir::readText(config));
    EXPECT_EQ(expected("Quivr_admin.topology"), ScratchDir::readText(admin));
}

TEST_F(TopologySplitTest, TheAdministrationFileIsNamedOnlyPastOneStanza) {
    struct Case {
        const char* text;
        int count;
        bool adminLine;
    };
    const Case cases[] = {
        {"QV-Config: A = 1\n", 1, false},       // labels in any case
        {"qv-regions: type = region\n", 1, false},
        {"lead line\nQV-CONFIG:\n  A = 1\nQv-Regions:\n  b = 2\n", 2, true},
        {"other: x\n  A = 1\n", 0, false},      // every other stanza passed over
    };
    for (const Case& c : cases) {
        unlink(config.c_str());
        unlink(admin.c_str());
        std::string topo = dir.write("case.topo", c.text);
        EXPECT_EQ(c.count, gen_tmp_configs(topo.c_str(), config.c_str(), admin.c_str())) << c.text;
        std::string written = ScratchDir::readText(config);
        EXPECT_EQ(c.adminLine, written.find("ADMIN_FILE = " + admin + "\n") != std::string::npos) << written;
        EXPECT_EQ(std::string::npos, written.find("lead line")) << "lines before the first label are skipped";
    }
}

TEST_F(TopologySplitTest, FilesThatCannotBeOpened) {
    // No topology file: nothing written at all.
    EXPECT_EQ(0, gen_tmp_configs(dir.path("absent.topo").c_str(), config.c_str(), admin.c_str()));
    struct stat st;
    EXPECT_NE(0, stat(config.c_str(), &st));
    EXPECT_NE(0, stat(admin.c_str(), &st));
    // An administration file that cannot be opened: the count so far (the
    // qv-config stanza before it), the configuration file not written.
    std::string folder = dir.path("no-such-folder/Quivr_admin.tmp");
    // Without a command's printers the message goes to standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, gen_tmp_configs(topology.c_str(), config.c_str(), folder.c_str()));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              out.find("int gen_tmp_configs(const char*, const char*, const char*): 2512-409 unable to create file " +
                       folder))
        << out;
    EXPECT_NE(0, stat(config.c_str(), &st));
}

TEST(LabelLineTest, WhatLabelsAStanza) {
    EXPECT_EQ(1, is_label_line("qv-config: x"));
    EXPECT_EQ(1, is_label_line("  name:"));
    EXPECT_EQ(0, is_label_line("# qv-config:"));
    EXPECT_EQ(0, is_label_line("   # note: x"));
    EXPECT_EQ(0, is_label_line("   "));
    EXPECT_EQ(0, is_label_line("A = 1"));
}

TEST(MasterRewriteTest, TheRewrittenFixture) {
    std::string text = fixture("Quivr.cfg.original");
    std::string edited = rewriteMasterText(text, REWRITE_QUIVRDB, "qvdsn");
    edited = rewriteMasterText(edited, REWRITE_QUIVRCONFIG, "qvdsn");
    EXPECT_EQ(fixture("Quivr.cfg.rewritten"), edited);
}

TEST(MasterRewriteTest, TheFileIsReplacedWholeWithItsOwnerAndMode) {
    ScratchDir dir;
    std::string path = dir.write("Quivr.cfg", "old\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    std::string temp = path + ".new";
    std::string text = "QuivrDB = qvdsn\n";
    ASSERT_EQ(0, replaceWholeFile(path.c_str(), temp.c_str(), dir.root().c_str(), text.data(), text.size(), 0640,
                                  getuid(), getgid()));
    EXPECT_EQ(text, ScratchDir::readText(path));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_NE(0, stat(temp.c_str(), &st)) << "no new file left";
    // A folder that cannot take the new file leaves the old one whole.
    std::string elsewhere = dir.path("missing/Quivr.cfg.new");
    EXPECT_EQ(-1, replaceWholeFile(path.c_str(), elsewhere.c_str(), dir.root().c_str(), "x", 1, 0640, getuid(),
                                   getgid()));
    EXPECT_EQ(text, ScratchDir::readText(path));
}

}  // namespace

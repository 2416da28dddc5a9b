// The command frame as a real process (the probe command, which is the frame
// alone), run as a machine of a test configuration with this build's
// catalogs and with none: exit codes, what goes to which stream, the
// banner, and the refusal of bytes outside ASCII anywhere on the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"

namespace {

using qvharness::Catalogs;
using qvharness::CommandOutcome;

// The whole output expected for -?, and the beginning of the one for -H.
const char* const kUsage = "qv_command_probe: Usage: qv_command_probe [-?] [-H] [-v]\n";
// The name in it is the one the command gives itself, not argv[0], so the same text is expected
// when the probe runs through a link.
const char* const kNotAscii =
    "qv_command_probe: 2512-297 The arguments of this command contain characters not in the "
    "ASCII character set. Exiting.\n";
// Name padded to 16, release, build identifier, build date, system, 230.
const char* const kBanner = "qv_command_probe (\\S+)  (\\S+)  (\\d{4}-\\d\\d-\\d\\d)  (\\S+)  230\n";

// Publishes a fresh configuration for each test and runs commands as its machine hostA. The
// members are built before SetUp runs, so a skipped test has built them as well.
class CommandFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the configurator publishes as root";
        ASSERT_TRUE(tree.ok());
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
    }

    // The program is apart from its arguments, so that a test can start the probe under another
    // path.
    CommandOutcome run(const std::string& program, const std::vector<std::string>& args,
                       Catalogs catalogs) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return qvharness::runCommand(argv, qvharness::commandEnvironment(segments, "hostA", catalogs),
                                     tree.root());
    }

    // The order of these members matters: config is built from the block and the tree's root,
    // segments from the block and config. They are destroyed in the reverse order.
    qvharness::LoopbackBlock block{qvharness::LoopbackBlock::currentTestName()};
    qvharness::TestTree tree{"command-frame"};
    qvharness::TestConfiguration config{block, tree.root(), 1};
    qvharness::ConfigSegments segments{block, config, QV_CONFIGURATOR};
};

// What standard output must hold: the text given, the banner or the long
// usage.
const char* const BANNER = "banner";
// Both markers are recognised by their address, not their text, so a case must name the constant
// itself.
const char* const LONG_USAGE = "long usage";

// One run of the probe: its arguments, the exit status, and either the exact output or one of the
// two markers.
struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* out;
};

TEST_F(CommandFrameTest, FirstPassChecksAndExitsWithAndWithoutTheCatalog) {
    // The order of the arguments counts in two cases: with "-v" before "-?" the banner ends the
    // process before "-?" is reached, while a bad byte is refused even when "-?" stands before it.
    const Case cases[] = {
        {"short usage", {"-?"}, 0, kUsage},
        {"long usage", {"-H"}, 0, LONG_USAGE},
        {"the banner", {"-v"}, 0, BANNER},
        {"the first letter found wins", {"-v", "-?"}, 0, BANNER},
        {"the second pass's letters are passed over", {"-l", "host", "-?"}, 0, kUsage},
        {"no first-pass option: the command runs", {"-l"}, 0, "qv_command_probe: ran\n"},
        {"the exit code is the one the command left", {"rc=3"}, 3, "qv_command_probe: ran\n"},
        {"work not built ends the command with 1", {"unbuilt", "rc=0"}, 1,
         "NOT IMPLEMENTED: the probe's unbuilt work\n"},
        {"a byte above 0x7F in an argument", {"caf\xc3\xa9"}, 1, kNotAscii},
        {"the check comes before the first pass", {"-?", "\xff"}, 1, kNotAscii},
    };
    // Each case runs with the catalog and without it against the same expectations, so a built-in
    // text that differs from its catalog entry fails here.
    for (Catalogs catalogs : {Catalogs::FOUND, Catalogs::NONE}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (catalogs == Catalogs::FOUND ? ", catalog" : ", none"));
            CommandOutcome got = run(QV_COMMAND_PROBE, c.args, catalogs);
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.err, "") << "messages go to standard output";
            if (c.out == BANNER) {
                // regex_match must cover the whole output, so a line before or after the banner
                // fails the case.
                EXPECT_TRUE(std::regex_match(got.out, std::regex(kBanner))) << got.out;
            } else if (c.out == LONG_USAGE) {
                // Searching backwards from position 0 can match only at the start, so 0 means the
                // long usage opens with the short one.
                EXPECT_EQ(got.out.rfind(kUsage, 0), 0u) << got.out;
                EXPECT_NE(got.out.find("-H  Provides extended help information."), std::string::npos);
            } else {
                EXPECT_EQ(got.out, c.out);
            }
        }
    }
}

TEST_F(CommandFrameTest, TheBannerAndTheMessagesAreTheSameBytesWithoutTheCatalog) {
    // The banner, the refusal and the long usage. 0x80 is the lowest byte outside ASCII.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"}, {"\x80"}, {"-H"}}) {
        CommandOutcome found = run(QV_COMMAND_PROBE, args, Catalogs::FOUND);
        CommandOutcome none = run(QV_COMMAND_PROBE, args, Catalogs::NONE);
        EXPECT_EQ(found.status, none.status);
        EXPECT_EQ(found.out, none.out);
        // Two empty outputs would also compare equal.
        EXPECT_FALSE(found.out.empty());
    }
    // The matches point into banner.out, so the outcome is kept in a variable for as long as the
    // fields are read.
    std::smatch fields;
    CommandOutcome banner = run(QV_COMMAND_PROBE, {"-v"}, Catalogs::FOUND);
    ASSERT_TRUE(std::regex_match(banner.out, fields, std::regex(kBanner))) << banner.out;
    EXPECT_EQ(fields[1], QV_RELEASE_STRING);
    EXPECT_TRUE(fields[2] == "unknown" || std::regex_match(fields[2].str(), std::regex("[0-9a-f]+")))
        << fields[2];
}

TEST_F(CommandFrameTest, TheProgramNameIsCheckedToo) {
    std::string renamed = tree.path("probe-\xc3\xa9");
    // The link runs the same probe with a non-ASCII argv[0]. If the check began at argv[1], "-v"
    // would print the banner and exit with 0.
    ASSERT_EQ(symlink(QV_COMMAND_PROBE, renamed.c_str()), 0);
    CommandOutcome got = run(renamed, {"-v"}, Catalogs::FOUND);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, kNotAscii);
}

}  // namespace

// qvrconfig's command line as the built program answers it: every refused
// pair of options (the second one named), the malformed lines that end
// with the short usage and 255, the first pass's options, and the master
// file the operations other than -i need.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ConfiguratorTestSupport.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char* const USAGE = "qvrconfig: Usage: qvrconfig -? | -H | -v | -i [-q]";

RunResult qvrconfig(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return runProgram(QV_QVRCONFIG, args, env);
}

// Each map key is the option given second, and its string holds the options refused before it, in
// the order in which the message lists them. For {'s', "it"} the runs are "-i -s" and "-t topo
// -s", and both must name -s and end the list with "-i, -t.".
TEST(QvrConfigOptionsTest, EveryRefusedPairNamesTheSecondOption) {
    // The options each is refused with, and words each may take.
    const std::map<char, std::string> refusals = {
        {'i', "cdsar"}, {'s', "it"}, {'t', "cdsar"}, {'f', "cdr"}, {'d', "cifar"},
        {'c', "difar"}, {'a', "cidr"}, {'r', "cifda"},
    };
    // An option that takes a value gets one here, so that a run fails because of the pair and not
    // because a word is missing, which would end with 255 instead of 1.
    const std::map<char, std::vector<std::string>> words = {
        {'i', {}}, {'s', {}}, {'t', {"topo"}}, {'f', {"file"}}, {'d', {"kw"}},
        {'c', {"a=1"}}, {'a', {"machine=n"}}, {'r', {"machine=n"}},
    };
    for (const auto& [second, with] : refusals) {
        std::string listed;
        for (char l : with) listed += std::string(listed.empty() ? "" : ", ") + "-" + l;
        for (char first : with) {
            std::vector<std::string> args = {std::string("-") + first};
            args.insert(args.end(), words.at(first).begin(), words.at(first).end());
            args.push_back(std::string("-") + second);
            args.insert(args.end(), words.at(second).begin(), words.at(second).end());
            RunResult r = qvrconfig(args);
            std::string expected = std::string("qvrconfig: 2512-039 The -") + second +
                                   " option is not compatible with any of the following options: " + listed + ".\n";
            EXPECT_EQ(1, r.status) << args[0] << " " << second;
            // Position 0 means that the refusal opens the output; the usage is then looked for
            // anywhere in it.
            EXPECT_EQ(0u, r.out.find(expected)) << r.out;
            EXPECT_TRUE(contains(r.out, USAGE)) << r.out;
        }
    }
}

TEST(QvrConfigOptionsTest, MalformedLinesAndTheFirstPass) {
    ScratchDir dir;
    // This master file can be read but has no QuivrDB line, so a run with it gets past the "Error
    // processing configuration file" check and stops at the next one, the missing keyword.
    std::string noDatabase = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* shown;  // "" for no output at all
    };
    // A case without env entries sets nothing of its own; the two that name QUIVR_CONFIG choose
    // the master file the run will find.
    const Case cases[] = {
        {{"-s"}, {}, 255, ""},  // no operation, after loading the ODBC library
        {{"-t", "topo"}, {}, 255, USAGE},
        {{"-i", "-t"}, {}, 255, USAGE},
        {{"-h", "node-1", "-s", "-d", "machine"}, {}, 255, USAGE},
        {{"-s", "-a", "-f", "one", "two"}, {}, 1, "the option -a -f can only accept one parameter.\n"},
        {{"-c"}, {}, 255, USAGE},
        {{"-c", "x", "y=1"}, {}, 255, USAGE},
        {{"-s", "-a"}, {}, 255, USAGE},
        {{"-q"}, {}, 255, USAGE},
        {{"-x"}, {}, 255, USAGE},
        {{"-d", "kw", "-?"}, {}, 1, USAGE},
        {{"-H"}, {}, 0, "            -a -f stanza_file\n"},
        {{"-v"}, {}, 0, "qvrconfig        "},
        {{"-d", "caf\xc3\xa9"}, {}, 255, "2512-297 The arguments of this command contain characters not in the ASCII"},
        {{"-d", "kw"}, {"QUIVR_CONFIG=" + dir.path("absent.cfg")}, 255,
         "qvrconfig: 2539-355 Error processing configuration file. Quivr.cfg\n"},
        {{"-d", "kw"}, {"QUIVR_CONFIG=" + noDatabase}, 255,
         "qvrconfig: 2544-017 A value for the keyword QuivrDB is not specified in the master configuration file.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = qvrconfig(c.args, c.env);
        // The label takes the first two words at most, and reading args[0] relies on each case
        // having at least one word.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(c.status, r.status) << r.out << r.err;
        // An empty text is found in every string, so contains() would pass whatever was printed.
        // The silent case therefore compares both streams with "".
        if (*c.shown == '\0') {
            EXPECT_EQ("", r.out + r.err);
        } else {
            EXPECT_TRUE(contains(r.out, c.shown)) << r.out << r.err;
        }
    }
}

}  // namespace

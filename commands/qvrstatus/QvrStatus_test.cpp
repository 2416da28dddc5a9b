// qvrstatus as a user runs it: the command line's conflicts, levels and
// lists as one table (most rows end before any answer is needed), and the
// standard machine table against a real resource manager whose machines
// were heard from through the harness's report coders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"
#include "FakeStartds.h"
#include "MachStatusShort.h"
#include "MachineResourceTexts.h"
#include "StatusGlobals.h"
#include "config/QvMachine.h"
#include "VectorText.h"

namespace qvharness {
namespace {

const std::string USAGE =
    "qvrstatus: Usage: qvrstatus [-?] [-H] [-v] [-W] [-d] [-R] [-M] [-l] [-a] [-e] [-f category_list] "
    "[-r category_list] [-h hostlist | hostlist] [-L {cluster | machine_group | machine}]";

// Builds the expected refusal of `option`. `list` is the fixed text printed for that option
// whichever clashing one it met, so "-l -T g" and "-h hostB -T g" expect the same line.
std::string conflict(const char* option, const char* list) {
    return std::string("qvrstatus: 2512-039 The ") + option +
           " option is not compatible with any of the following options: " + list + ".";
}

const char* const T_LIST = "-P, -B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r, -L";
const char* const E_LIST = "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L";
// The resource manager of the installation, hostA, does not listen.
const std::string AWAY =
    "qvrstatus: 2512-301 An error occurred while receiving data from the Quivr_resource_mgr daemon on host hostA.";

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A 30-character machine name.
const char* const LONG_NAME = "hostE-named-at-thirty-letters0";

// Runs the built command against an installation of six machines. Tests of the command line alone
// publish the configuration and leave hostA silent; the others start a resource manager and wait
// for the machines' reports before they run the command.
class QvrStatusTest : public ApiTestInstallation {
protected:
    QvrStatusTest() {
        // startHeard waits for exactly this many machines, so its count of 6 changes with this
        // list. hostA is the resource manager's own host and gets no report there.
        config.setMachines({"hostA", "hostB", "hostC", "hostD", LONG_NAME, "hostF"});
    }

    // `runAs` goes before the program (a user switch).
    CommandOutcome run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& runAs = {}) {
        std::vector<std::string> argv = runAs;
        argv.push_back(QV_QVRSTATUS);
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = commandEnvironment(segments, "hostC", Catalogs::FOUND);
        env.insert(env.end(), extra.begin(), extra.end());
        return runCommand(argv, env, tree.root());
    }

    // hostB x86_64 Linux, a full queue; hostC aarch64 Linux, its job-queue
    // daemon in state 5; hostD x86_64 AIX, state 6, a negative load; the
    // long name x86_64 Linux; hostF reports no texts at all.
    void startHeard() {
        // The installation readable by nobody, as a real one is by its users.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(startResourceManager());
        Report b, c, d, e, f;
        b.arch = c.arch = d.arch = e.arch = "x86_64";
        c.arch = "aarch64";
        b.opsys = c.opsys = e.opsys = "Linux";
        d.opsys = "AIX";
        // The load column is five characters wide, so 123.456 is printed as 123.5, while 1.5 on
        // the long-named machine keeps two decimals as 1.50.
        b.load = 123.456;
        b.idle = 42;
        // The group name supernode_007 given to -T selects this machine by the number 7. No report
        // here carries 8, so supernode_008 yields a bare header.
        b.supernode = 7;
        c.state = "Busy";
        // Both figures are too large for their columns: the load 150000 is shown as 99999 and the
        // idle value 20000 as 9999.
        c.load = 150000;
        c.idle = 20000;
        d.state = "Running";
        d.load = -2.5;
        e.state = "Drained";
        e.load = 1.5;
        f.state = "";
        ScheddReport sb, sc, sd, se, sf;
        // InQ shows total_jobs, while Act is the sum of the four counts below: 600 + 300 + 60 + 40
        // = 1000.
        sb.total_jobs = 10000;
        sb.running = 600;
        sb.pending = 300;
        sb.starting = 60;
        sb.remove_pending = 40;
        sc.state = 5;
        sd.state = 6;
        sd.total_jobs = 12;
        sd.running = 3;
        sf.state = 7;
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostB", b, &sb));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostC", c, &sc));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostD", d, &sd));
        ASSERT_NO_FATAL_FAILURE(heardFrom(LONG_NAME, e, &se));
        ASSERT_NO_FATAL_FAILURE(heardFrom("hostF", f, &sf));
        // A report that was sent may not have been taken in yet, so the machines are queried until
        // each one shows its data; a command run earlier could print half-filled rows.
        ASSERT_TRUE(waitUntil(
            [&] {
                Result r = query(QVR_MACHINES_QUERY);
                if (r.rc != 0 || r.objects.size() != 6) return false;
                // The reports come on separate connections, taken in any
                // order: each must be in.
                for (void* m : r.objects) {
                    std::string name = textOf(m, QVR_MachineName);
                    // hostF has no architecture to look for, so the state of its job-queue daemon
                    // is the sign that it was heard from. hostA sends nothing and is left out of
                    // both checks.
                    if (name == "hostF" && intOf(m, QVR_MachineScheddState) != QVR_JOB_MGR_DOWN) return false;
                    if (name != "hostF" && name != "hostA" && textOf(m, QVR_MachineArchitecture).empty()) return false;
                }
                return true;
            },
            20000, 20))
            << resmgr_log.text();
    }
};

// One command line and what it must print. `environment` holds extra NAME=value settings and
// `first` is matched against the first line of output. An empty `rest` would demand that nothing
// follows, which is why "-" stands for no check.
struct LineCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int status;
    std::string first;
    std::string rest = "-";  // the lines after the first; "-": not looked at
};

const std::string DUPLICATE =
    "qvrstatus: 2512-293 A duplicate category associated with -f or -r option has been specified.";
const std::string INVALID =
    "qvrstatus: 2512-296 An invalid category associated with -f or -r option has been specified.";

// -f and forty '%' words: the sixteen keys, then each again, then eight
// more past the list's room of 32.
std::vector<std::string> fortyCategories() {
    const char* const keys[] = {"n", "sca", "sta", "scs", "sts", "inq", "act", "l",
                                "i", "o",   "a",   "v",   "m",   "d",   "cpu", "cm"};
    std::vector<std::string> args = {"-f"};
    // i % 16 starts the keys over at word 16, which is %n again. The command is expected to report
    // 40 - 16 = 24 duplicates: one as the first line and 23 in the rest.
    for (int i = 0; i < 40; i++) args.push_back(std::string("%") + keys[i % 16]);
    return args;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return out;
}

// The words after -L are its own (the first is the level), so host lists
// come before it or after -h.

TEST_F(QvrStatusTest, TheCommandLineIsCheckedBeforeAnyAnswer) {
    // Only the configuration is published and nothing listens on hostA, so AWAY marks an accepted
    // command line: the checks passed and the command went on to ask. A refused line ends with its
    // own message instead. Both give status 1, so the text has to tell them apart. Order matters
    // in many rows: "-R -M" passes while "-M -R" is refused, since -R looks at what was met before
    // it.
    ASSERT_NO_FATAL_FAILURE(publish());
    const LineCase cases[] = {
        {"-M does not look at -R", {"-R", "-M"}, {}, 1, AWAY},
        {"-R looks at -M", {"-M", "-R"}, {}, 1, conflict("-R", "-f, -r, -l, -a, -M, -d, -L")},
        {"-f after -l", {"-l", "-f", "%n"}, {}, 1, conflict("-f", "-r, -l, -a, -R, -M, -d, -L")},
        {"-l does not look at -L", {"-L", "machine", "-l"}, {}, 1, AWAY},
        {"-e with -W", {"-e", "-W"}, {}, 1, AWAY},
        {"-e after host names", {"hostB", "-e"}, {}, 1, conflict("-e", E_LIST)},
        {"-e with -h", {"-e", "-h", "hostB"}, {}, 1, conflict("-e", E_LIST)},
        {"words after -e are its own", {"-e", "hostB"}, {}, 1, AWAY},
        {"-T after -l", {"-l", "-T", "g"}, {}, 1, conflict("-T", T_LIST)},
        {"-T after -a", {"-a", "-T", "g"}, {}, 1, conflict("-T", T_LIST)},
        {"-T after -L", {"-L", "machine", "-T", "g"}, {}, 1, conflict("-T", T_LIST)},
        {"-T after -R", {"-R", "-T", "g"}, {}, 1, conflict("-T", T_LIST)},
        {"-T after -M", {"-M", "-T", "g"}, {}, 1, conflict("-T", T_LIST)},
        {"-T after -h", {"-h", "hostB", "-T", "g"}, {}, 1, conflict("-T", T_LIST)},
        {"-T does not look at -d", {"-d", "-T", "g"}, {}, 1, AWAY},
        {"-T without a group", {"-T"}, {}, 1,
         "qvrstatus: 2512-307 No valid topology group was specified. A valid topology group is required with the "
         "-T option."},
        {"-L in any case", {"hostB", "-L", "mAcHiNe"}, {}, 1, AWAY},
        {"-L with an unknown word", {"-L", "rack", "hostB"}, {}, 1,
         "qvrstatus: 2512-290 No valid query level was specified. A valid query level is required with the -L "
         "option."},
        {"-L alone", {"-L"}, {}, 1,
         "qvrstatus: 2512-290 No valid query level was specified. A valid query level is required with the -L "
         "option."},
        {"the level from the environment", {"hostB"}, {"QUIVR_STATUS_LEVEL=MaChInE"}, 1, AWAY},
        {"-L over the environment", {"hostB", "-L", "cluster"}, {"QUIVR_STATUS_LEVEL=machine"}, 1, AWAY},
        {"an unknown environment level", {"hostB"}, {"QUIVR_STATUS_LEVEL=rack"}, 1, AWAY},
        {"a second bare host list", {"hostB", "-W", "hostC", "-L", "machine"}, {}, 1, USAGE},
        {"categories: a duplicate", {"-f", "%n", "%l", "%n"}, {}, 1, DUPLICATE, USAGE + "\n"},
        {"categories: an unknown key", {"hostB", "-r", "%x"}, {}, 1, INVALID, USAGE + "\n"},
        {"categories: forty words", fortyCategories(), {}, 1, DUPLICATE, repeated(DUPLICATE + "\n", 23) + USAGE + "\n"},
        {"categories: no % word after -f", {"-f", "hostB"}, {}, 1, INVALID, USAGE + "\n"},
        {"categories: -r at the end", {"hostB", "-r"}, {}, 1, INVALID, USAGE + "\n"},
        {"an unknown letter", {"-x"}, {}, 1, USAGE},
        {"the short usage", {"-?"}, {}, 0, USAGE},
        {"the long usage", {"-H"}, {}, 0, USAGE},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args, c.environment);
        EXPECT_EQ(c.status, o.status) << o.out << o.err;
        EXPECT_EQ(c.first, firstLine(o.out)) << o.err;
        if (c.rest != "-") {
            // With no newline in the output, find gives npos and npos + 1 wraps to 0, so the whole
            // output is compared and substr does not throw.
            EXPECT_EQ(c.rest, o.out.substr(o.out.find('\n') + 1));
        }
    }
}

TEST_F(QvrStatusTest, TheStandardTableOfTheMachinesTheResourceManagerHeardFrom) {
    ASSERT_NO_FATAL_FAILURE(startHeard());
    struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"narrow counts, sorted by arch, opsys and name",
         {"hostC", "hostD", LONG_NAME, "hostF", "-L", "machine"},
         0,
         "Name                      Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    \n"
         "hostF                     Down      0   0 (\?\?\?)  0.00     0                    \n"
         "hostC                     (\?\?\?)     0   0 Busy   99999 9999 aarch64   Linux    \n"
         "hostD                     (\?\?\?)    12   3 Run    0.00     0 x86_64    AIX      \n"
         "hostE-named-at-thirty-let Avail     0   0 Drned  1.50     0 x86_64    Linux    \n"},
        {"a full queue widens InQ and Act",
         {"hostB", LONG_NAME, "-L", "machine"},
         0,
         "Name                      Schedd InQ    Act    Startd LdAvg Idle Arch      OpSys    \n"
         "hostB                     Avail   10000   1000 Idle   123.5   42 x86_64    Linux    \n"
         "hostE-named-at-thirty-let Avail       0      0 Drned  1.50     0 x86_64    Linux    \n"},
        {"-W prints the long name whole",
         {"-W", LONG_NAME, "-L", "machine"},
         0,
         "Name                           Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    \n"
         "hostE-named-at-thirty-letters0 Avail     0   0 Drned  1.50     0 x86_64    Linux    \n"},
        {"the -h names win over bare ones",
         {"hostC", "-L", "machine", "-h", "hostD"},
         0,
         "Name                      Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    \n"
         "hostD                     (\?\?\?)    12   3 Run    0.00     0 x86_64    AIX      \n"},
        {"-T with a matching group", {"-T", "supernode_007"}, 0,
         "Name                      Startd Supenode\n"
         "hostB                     Idle          7\n"},
        {"-T with a group no machine is in", {"-T", "supernode_008"}, 0, "Name                      Startd Supenode\n"},
        {"no machine", {"hostQ", "-L", "machine"}, 0, "qvrstatus: There is currently no machine status to report.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(c.status, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }

    // A user with no rights of its own reads the same table.
    CommandOutcome asRoot = run({"hostC", "hostD", "-L", "machine"});
    // setpriv switches to uid and gid 65534 without supplementary groups, which needs a privileged
    // test run. The command then depends on the permissions for others, which startHeard opens on
    // the installation's root with 0755.
    CommandOutcome asNobody = run({"hostC", "hostD", "-L", "machine"}, {}, {"/usr/bin/setpriv", "--reuid=65534",
                                                                           "--regid=65534", "--clear-groups"});
    EXPECT_EQ(0, asNobody.status) << asNobody.out << asNobody.err;
    EXPECT_EQ(asRoot.out, asNobody.out) << asNobody.err;
}

// The fake start daemon reports its machine to the resource manager by
// script; the table shows each report once it is in.
TEST_F(QvrStatusTest, TheFakeStartDaemonsMachineReportsReachTheTable) {
    ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    FakeStartds startds(QV_FAKE_STARTD, programs, segments, block, tree.log());
    ASSERT_TRUE(startds.start("hostD", "report 0 20 state=Idle load=0.25 idle=7 arch=ppc64 opsys=Linux\n"));
    // Waits for the fake daemon's own line about the report it sent; a command run before that
    // could show hostD without it.
    ASSERT_TRUE(startds.waitForLines("hostD", "report code=20 state=Idle sent=1", 1)) << resmgr_log.text();
    const std::string header = "Name                      Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    \n";
    CommandOutcome idle = run({"hostD", "-L", "machine"});
    EXPECT_EQ(0, idle.status) << idle.err;
    EXPECT_EQ(header + "hostD                     Avail     0   0 Idle   0.25     7 ppc64     Linux    \n", idle.out);

    // The new script leaves out idle, and the column falls to 0 instead of keeping the earlier 7.
    // running=1 does not show in Act, which in the table test follows the job-queue daemon's
    // counts.
    ASSERT_TRUE(startds.rescript("hostD", "report 0 20 state=Busy load=3 arch=ppc64 opsys=Linux running=1\n"));
    ASSERT_TRUE(startds.waitForLines("hostD", "report code=20 state=Busy sent=1", 1));
    CommandOutcome busy = run({"hostD", "-L", "machine"});
    EXPECT_EQ(header + "hostD                     Avail     0   0 Busy   3.00     0 ppc64     Linux    \n", busy.out);
}

// Fields not set here are zero or null. The casts only fit literals into char* fields, so these
// texts must be neither written to nor freed.
MACH_STATUS_SHORT record(const char* name, const char* arch, const char* opsys) {
    MACH_STATUS_SHORT r = {};
    r.name = const_cast<char*>(name);
    r.arch = const_cast<char*>(arch);
    r.op_sys = const_cast<char*>(opsys);
    return r;
}

// Without an arch, b sits between a and c by name while a and c disagree
// on arch and opsys: a < b < c < a. The sort keeps every record.
TEST(MachStatusShortTest, AComparatorCycleLosesNoRecord) {
    // c comes before a by arch, "arm" being less than "x86". b has no arch, so both comparisons
    // with it fall back to the names m1, m2 and m3.
    MACH_STATUS_SHORT a = record("m1", "x86", "Linux"), b = record("m2", nullptr, nullptr),
                      c = record("m3", "arm", "Zos");
    MACH_STATUS_SHORT* pa = &a;
    MACH_STATUS_SHORT* pb = &b;
    MACH_STATUS_SHORT* pc = &c;
    // The cycle itself is checked first: if the comparator stopped producing it, the sorting below
    // would no longer test anything special.
    ASSERT_LT(Name_Comp(&pa, &pb), 0);
    ASSERT_LT(Name_Comp(&pb, &pc), 0);
    ASSERT_LT(Name_Comp(&pc, &pa), 0);
    std::vector<MACH_STATUS_SHORT*> orders[] = {{pa, pb, pc}, {pc, pb, pa}, {pb, pa, pc}, {pa, pc, pb}};
    for (auto& order : orders) {
        std::vector<MACH_STATUS_SHORT*> sorted = order;
        sortRecords(sorted.data(), (int)sorted.size(), Name_Comp);
        // A cycle has no correct order to expect, so both lists are put in address order and only
        // their contents are compared; a lost or doubled record then shows as a difference.
        // Name_Comp could not be given to std::sort, which demands a strict weak ordering.
        std::sort(sorted.begin(), sorted.end());
        std::vector<MACH_STATUS_SHORT*> expected = {pa, pb, pc};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, sorted);
    }
}

// The resource texts of machines no resource manager can show yet (a
// resource the framework made), with the marks that decide the -R notes,
// and the 2048-character room the listing keeps without -W.
TEST(MachStatusShortTest, ResourceTextsAndTheirMarks) {
    enum { PLAIN = 0, FROM_STARTD = 1, MADE = 2 };
    // A null `text` stands for no text at all, and the two ints are the marks expected afterwards.
    // In the output "+" follows a name whose total a start daemon reported and "<" one the
    // framework made.
    const struct {
        const char* what;
        std::vector<std::pair<int, long long>> resources;  // kind, amount
        int wide;
        const char* text;
        int from_startd, generated;
    } cases[] = {
        {"no resource", {}, 0, nullptr, 0, 0},
        {"two equal texts once", {{PLAIN, 8}, {PLAIN, 8}}, 0, "R(8,8)", 0, 0},
        {"a total from a start daemon", {{FROM_STARTD, 8}, {PLAIN, 4}}, 0, "R+(8,8) R(4,4)", 1, 0},
        {"made by the framework", {{MADE, 2}}, 0, "R<(2,2)", 0, 1},
    };
    for (const auto& c : cases) {
        QvMachine m;
        m.setName("node1");
        for (const auto& r : c.resources) {
            QvResource* made = new QvResource(string("R"), r.second, false);
            if (r.first == FROM_STARTD) made->setChanged();
            if (r.first == MADE) made->setGenerated();
            m.resourceList().entries().append(made);
        }
        // These globals are set while a text is built and would carry over between rows: the start
        // daemon row leaves resources_from_startd at 1, and the next row expects 0.
        resources_from_startd = resource_generated = 0;
        char* text = consumableResourcesText(&m, false, 2048);
        EXPECT_STREQ(c.text, text) << c.what;
        EXPECT_EQ(c.from_startd, resources_from_startd) << c.what;
        EXPECT_EQ(c.generated, resource_generated) << c.what;
        // The caller owns the text, and free accepts the null that the row without resources gets.
        free(text);
        EXPECT_EQ(nullptr, mcmsText(&m, 13, false)) << c.what << ": no MCMs without RSET_MCM_AFFINITY";
    }
    resources_from_startd = resource_generated = 0;

    QvMachine many;
    many.setName("node2");
    // Each text takes at least 14 characters, as in "Resource0(0,0)", so 300 of them run far past
    // 2048.
    for (int i = 0; i < 300; i++)
        many.resourceList().entries().append(new QvResource(string(("Resource" + std::to_string(i)).c_str()), i, false));
    char* cut = consumableResourcesText(&many, false, 2048);
    char* whole = consumableResourcesText(&many, false, 0);
    EXPECT_LE(strlen(cut), 2048u);
    // No text is longer than the 20 characters of "Resource299(299,299)", so stopping before the
    // first one that does not fit still leaves more than 2000.
    EXPECT_GT(strlen(cut), 2000u);
    EXPECT_EQ(' ', whole[strlen(cut)]) << "cut before a whole text";
    EXPECT_EQ(0, strncmp(cut, whole, strlen(cut)));
    EXPECT_NE(nullptr, strstr(whole, "Resource299(299,299)"));
    free(cut);
    free(whole);
}

// Texts joined on one line or one a line, and cut before the text that
// would pass 8190 characters.
TEST(VectorTextTest, TextsJoinUpToTheLimit) {
    // A null vector gives a null pointer, not an empty text.
    EXPECT_EQ(nullptr, VectorStringToChar3(nullptr, 0));
    Vector<string> texts;
    texts.insert(string("a(1)"));
    texts.insert(string("b(2)"));
    // With 0 nothing is put between the texts; with 1 each further text starts on a new line
    // behind 22 spaces. The caller frees the result.
    char* joined = VectorStringToChar3(&texts, 0);
    EXPECT_STREQ("a(1)b(2)", joined);
    free(joined);
    joined = VectorStringToChar3(&texts, 1);
    EXPECT_EQ("a(1)\n" + std::string(22, ' ') + "b(2)", std::string(joined));
    free(joined);

    Vector<string> full;
    // 8000 + 190 fills the limit exactly and is kept whole; "z" would make 8191 and is left out,
    // so the last character, at index 8189, is still a 'y'.
    full.insert(string(std::string(8000, 'x').c_str()));
    full.insert(string(std::string(190, 'y').c_str()));  // 8190 exactly
    full.insert(string("z"));
    joined = VectorStringToChar3(&full, 0);
    EXPECT_EQ(8190u, strlen(joined));
    EXPECT_EQ('y', joined[8189]);
    free(joined);
}

}  // namespace
}  // namespace qvharness

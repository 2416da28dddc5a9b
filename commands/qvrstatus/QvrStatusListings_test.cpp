// qvrstatus's listings beside the standard table, run as a user runs them:
// the chosen categories of -f and -r against a real resource manager whose
// machines were heard from through the harness's report coders; the
// summary, the regions and the energy coefficients against a fake resource
// manager that answers with objects the library codes; the -R and -M
// tables over records of the widths and marks they decorate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"
#include "MachineColumns.h"
#include "ResourceListings.h"
#include "StatusGlobals.h"
#include "cmdutil/CommandGlobals.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "job/QvCoEfficients.h"
#include "support/DefaultCapture.h"

namespace qvharness {
namespace {

// Writes the ending integer and ends the record.
bool writeEnding(QvStream& s) {
    // The element is made by hand and must be handed back with deallocate(), so the outcome of
    // route() is kept in `ok` first and the release happens whether or not the write worked.
    Element* ending = Element::allocate_int(1);
    bool ok = ending->route(s) != 0;
    ending->deallocate();
    // A failed write short-circuits here: the record is then left unended and the caller sees
    // false.
    return ok && s.endofrecord(TRUE);
}

// One machine as a fake resource manager reports it. The tests fill it by position, as in
// {"hostB", "x86_64", LONG_OS, 5, 2}, so inserting or reordering fields silently shifts values
// between them. Left alone, a machine is idle, has no architecture or operating system and belongs
// to no supernode, segment or sector (-1).
struct Listed {
    const char* name;
    const char* arch = "";
    const char* opsys = "";
    int total_jobs = 0;
    int running_tasks = 0;
    const char* state = "Idle";
    int supernode = -1, segment = -1, shuffle = -1, sector = -1;
};

// The machine router's answer: no group, the machines, the ending integer.
FakePeer::Reply machinesReply(std::vector<Listed> machines) {
    // The list is captured by value because the reply runs later, when the command connects, and
    // must not depend on the caller's vector.
    return FakePeer::Reply::custom([machines](QvStream& s, const Received&) {
        int groups = 0, count = (int)machines.size();
        // Both counts go ahead of the machines, in this order. With zero groups the machine count
        // follows at once.
        if (!s.route(groups) || !s.route(count)) return false;
        for (const Listed& l : machines) {
            QvMachine m;
            m.setName(l.name);
            m.set_architecture(l.arch);
            m.set_opsys(l.opsys);
            m.set_startd_state(l.state);
            m.set_super_node(l.supernode);
            m.set_super_segment(l.segment);
            m.set_shuffle_exchange_segment(l.shuffle);
            m.set_sector(l.sector);
            // The running tasks go into the start daemon's count, while the queued jobs go through
            // the schedd report below. That is why a machine with 2 running tasks still shows 0
            // under Act in the standard table, yet adds 2 to the summary's running tasks.
            m.set_startd_running(l.running_tasks);
            ScheddReport schedd;
            schedd.total_jobs = l.total_jobs;
            setScheddValues(m, schedd);
            // A failed machine abandons the reply before the ending integer is written.
            if (!m.route(s)) return false;
        }
        return writeEnding(s);
    });
}

// A 30-character machine name.
const char* const LONG_NAME = "hostE-named-at-thirty-letters0";

// Runs the real command against whichever resource manager the test has set up, real or fake.
// Tests change `config` first and then call open() or publish(), so that the command and the
// daemon see the finished configuration.
class QvrStatusListingsTest : public ApiTestInstallation {
protected:
    // Builds the argument vector with the command's own name first, and the environment of a user
    // on hostC. Entries in `more` are appended after the standard ones, which lets a test pass
    // settings such as QUIVR_STATUS_LEVEL.
    CommandOutcome run(const std::vector<std::string>& args, const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv = {QV_QVRSTATUS};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = commandEnvironment(segments, "hostC", Catalogs::FOUND);
        environment.insert(environment.end(), more.begin(), more.end());
        return runCommand(argv, environment, tree.root());
    }
};

// The -f columns at their widths; -r the same values in full, unwidened.
// The resource manager lists its own machine, hostA, and the two heard from.
TEST_F(QvrStatusListingsTest, ChosenCategoriesAsATableAndAsRawLines) {
    config.setMachines({"hostA", "hostB", "hostC", "node1", "node2"});
    // A fatal assertion inside a helper only returns from that helper. The wrapper is what stops
    // the test here, before it goes on without an installation.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    Report one, two;
    one.arch = two.arch = "x86_64";
    one.opsys = two.opsys = "Linux";
    // 1500 is large enough to print as 1.50e+03, eight characters, which pushes the LdAvg column
    // from 8 to 12 wide. The third case below lists node2 alone and shows the column at 8 for
    // comparison.
    one.load = 1500;
    one.idle = 12;
    // This is 2^31, one more than a signed 32-bit integer holds, so the value has to survive the
    // report, the query and the listing as a wider type.
    one.swap = 2147483648L;
    one.disk = 1000;
    two.state = "Busy";
    two.load = 2.5;
    two.swap = 1024;
    two.disk = 2048;
    two.cpus = 8;
    ScheddReport drained, running;
    // State 1 is what the table prints as "Drned" and the raw form as "Drained". The other report
    // keeps its default state and is listed as "Avail".
    drained.state = 1;
    drained.total_jobs = 3;
    drained.running = 1;
    ASSERT_NO_FATAL_FAILURE(heardFrom("node1", one, &drained));
    ASSERT_NO_FATAL_FAILURE(heardFrom("node2", two, &running));
    // `listed` lives outside the lambda so that the failure message can give the count from the
    // last poll.
    size_t listed = 0;
    // Reports reach the resource manager asynchronously, so the test polls until hostA, node1 and
    // node2 are all listed. Running the command earlier could yield a table with a row missing. On
    // a timeout the message adds the names that did arrive and the daemon's log.
    ASSERT_TRUE(waitUntil([&] { return (listed = query(QVR_MACHINES_QUERY).objects.size()) == 3; }, 20000, 20))
        << listed << " machines: " << [&] {
               std::string names;
               for (void* m : query(QVR_MACHINES_QUERY).objects) names += textOf(m, QVR_MachineName) + " ";
               return names;
           }() << "\n" << resmgr_log.text();

    std::vector<std::string> every = {"node1", "node2", "-f"};
    // The columns come out in the order of these words, so this list and the expected heading
    // below must be changed together.
    for (const char* word : {"%n", "%sca", "%sta", "%scs", "%sts", "%inq", "%act", "%l", "%i", "%o", "%a", "%v",
                             "%m", "%d", "%cpu", "%cm"})
        every.push_back(word);
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"every category; a large load and swap widen their columns",
         every,
         "Name                      ScA  StA  Schedd   Startd   InQ     Act     LdAvg       Idle  OpSys    Arch     "
         "FreeVMemory          Memory       FreeDisk     Cpus  CustMetric  \n"
         "node1                     1    1    Drned    Idle     3       1       1.50e+03    12    Linux    x86_64   "
         "2147483648           4096         1000         4     0           \n"
         "node2                     1    1    Avail    Busy     0       0       2.50        0     Linux    x86_64   "
         "1024                 4096         2048         8     0           \n"},
        {"another order",
         {"node2", "-f", "%l", "%cpu", "%n"},
         "LdAvg   Cpus  Name                     \n"
         "2.50    8     node2                    \n"},
        {"-r: the full state, no trailing !", {"node1", "-r", "%n", "%scs"}, "node1!Drained\n"},
        {"-r: loads unwidened", {"node1", "node2", "-r", "%n", "%l", "%v"},
         "node1!1.50e+03!2147483648\nnode2!2.50!1024\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is a fresh process, so no option or column width carries over from the one
        // before.
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// The consumable resources, CPUs and MCMs of the machine records as the
// resource manager holds them: node1 lists one text of two equal resources
// and no CPU report; node2 shows its free CPUs, all of them busy on node4;
// node3 takes its CPU count from its start daemon (the "+" mark) and the
// long name is down, as is hostA, never heard from. A report's own resources never reach the listing: the resource
// manager keeps its configuration's.
TEST_F(QvrStatusListingsTest, ConsumableResourcesCpusAndMcmsOfTheMachines) {
    config.setMachines({"hostA", "hostB", "hostC", "node1", "node2", "node3", "node4", LONG_NAME});
    // The same resource is named twice on purpose: the listing is expected to show
    // ConsumableMemory(4096,4096) once.
    config.setMachineLines("node1", {"resources = ConsumableMemory(4096) ConsumableMemory(4096)",
                                     "rset_support = RSET_MCM_AFFINITY"});
    // Four CPUs are configured, but the listing shows the free ones by number: with 2 and 3 free
    // in the report it prints ConsumableCpus<2-3>, while memory keeps its pair of figures.
    config.setMachineLines("node2", {"resources = ConsumableCpus(4) ConsumableMemory(1024)",
                                     "rset_support = RSET_CONSUMABLE_CPUS"});
    // The count is left to the machine itself. The report's 6 CPUs become ConsumableCpus+(6,6),
    // and the "+" brings in the first explanatory line under the table.
    config.setMachineLines("node3", {"resources = ConsumableCpus(ALL)", "resources_all_cpus = true"});
    config.setMachineLines("node4", {"resources = ConsumableCpus(2)", "rset_support = RSET_MCM_AFFINITY"});
    config.setMachineLines(LONG_NAME, {"resources = ConsumableMemory(512)"});
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    Report one, two, three, four, down;
    // A resource that no configuration line mentions. It is absent from the expected -R table, so
    // a listing that took resources from reports would fail here.
    one.resources = {{"Planted", 7}};
    two.all_cpus = {0, 1, 2, 3};
    two.free_cpus = {2, 3};
    three.cpus = 6;
    // No free CPUs are given, hence the empty ConsumableCpus<> in -R and "Available <>" under both
    // MCMs in -M.
    four.all_cpus = {0, 1, 2, 3};
    four.mcms = {{0, {0, 1}, {}}, {1, {2, 3}, {}}};
    // The down state earns the "#" mark. With it the 30-character name no longer fits, so it is
    // cut to 28 characters plus "-#", again 30 in all.
    down.state = "Down";
    ASSERT_NO_FATAL_FAILURE(heardFrom("node1", one));
    ASSERT_NO_FATAL_FAILURE(heardFrom("node2", two));
    ASSERT_NO_FATAL_FAILURE(heardFrom("node3", three));
    ASSERT_NO_FATAL_FAILURE(heardFrom("node4", four));
    ASSERT_NO_FATAL_FAILURE(heardFrom(LONG_NAME, down));
    ASSERT_TRUE(waitUntil(
        [&] {
            Result r = query(QVR_MACHINES_QUERY);
            // Six are expected of the eight configured: hostA, on which the resource manager runs,
            // and the five that sent a report. hostB and hostC stay out of the listing.
            if (r.objects.size() != 6) return false;
            // Being listed is not enough for the long-named machine: its "#" mark depends on the
            // start daemon's state, so the wait goes on until that state reads "Down".
            for (void* m : r.objects)
                if (textOf(m, QVR_MachineName) == LONG_NAME && textOf(m, QVR_MachineStartdState) != "Down") return false;
            return true;
        },
        20000, 20))
        << query(QVR_MACHINES_QUERY).error << " " << query(QVR_MACHINES_QUERY).rc << resmgr_log.text();

    struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"-R",
         {"-R"},
         "Machine                        Consumable Resource(Total)                       \n"
         "------------------------------ -------------------------------------------------\n"
         "hostA#                                                                          \n"
         "hostE-named-at-thirty-letter-# ConsumableMemory(512,512)                        \n"
         "node1                          ConsumableMemory(4096,4096)                      \n"
         "node2                          ConsumableCpus<2-3> ConsumableMemory(1024,1024)  \n"
         "node3                          ConsumableCpus+(6,6)                             \n"
         "node4                          ConsumableCpus<>                                 \n"
         "\n"
         "Resources with \"+\" appended to their names have the Total value reported from Startd.\n"
         "Quivr_startd daemons of machines with \"#\" appended to their names are down.\n"},
        {"-R of one machine without resources", {"hostA", "-R"},
         "qvrstatus: No machine in the list of specified machine(s) is configured to use consumable resources.\n"},
        {"-M", {"-M"},
         "Machine               MCM details \n"
         "--------------------- -------------------------------------------------\n"
         "hostA#\n\n"
         "hostE-named-at-thirty-letter-#\n\n"
         "node1\n\n"
         "node2\n\n"
         "node3\n\n"
         "node4\n"
         "             MCM0: Cpus <0-1> Available <>\n"
         "             MCM1: Cpus <2-3> Available <>\n\n"},
        {"-M without MCM texts", {"node1", "node2", "-M"},
         "qvrstatus: No machine in the list of specified machine(s) is configured to use MCMs.\n"},
    };
    // Cases that find nothing to list also end with status 0 and print their sentence on standard
    // output, so the same two checks fit them all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// The machines the fake lists, against the cluster hostA .. hostF, where
// hostD only submits.
TEST_F(QvrStatusListingsTest, TheSummaryAfterTheTableOfTheWholeCluster) {
    config.setMachines({"hostA", "hostB", "hostC", "hostD", "hostE", "hostF"});
    // A submit-only machine gets a paragraph of its own and is left out of the absent ones,
    // although no fake reports it.
    config.setMachineLines("hostD", {"submit_only = true"});
    // The first name is the configured resource manager and the second its alternate. Which of
    // them the fake plays decides the wording about the manager in the two cases.
    config.set("RESOURCE_MGR_LIST", "hostA hostB");
    ASSERT_NO_FATAL_FAILURE(publish());
    // Long enough to be cut in two places: the table's OpSys column keeps "Linux-6.1", and the
    // summary keeps 22 characters of the pair, "x86_64/Linux-6.1.0-gen".
    const char* const LONG_OS = "Linux-6.1.0-generic-amd64";
    const std::string header = "Name                      Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    \n";
    const std::string unknownRow = "hostE                     Avail     0   0 Idle   0.00     0                    \n";
    const std::string rows = "hostB                     Avail     5   0 Idle   0.00     0 x86_64    Linux-6.1\n"
                             "hostC                     Avail     1   0 Idle   0.00     0 x86_64    Linux-6.1\n";
    // The summary counts hostE here because its architecture and operating system are blank. This
    // line is expected first in both cases, wherever hostE stands in the reply.
    const std::string unknownCount = "Unknown Arch                1 machines      0  jobs      0  running tasks\n";
    // hostB and hostC share one entry: 5 + 1 queued jobs and 2 + 1 running tasks.
    const std::string linuxCount = "x86_64/Linux-6.1.0-gen      2 machines      6  jobs      3  running tasks\n";
    // The two lists differ in where the machine without an architecture arrives: before the first
    // known pair, or after one has already been counted. The rows do not follow the order of
    // arrival: the blank architecture comes first, then ppc64, then x86_64.
    std::vector<Listed> unknownFirst = {{"hostE"}, {"hostB", "x86_64", LONG_OS, 5, 2}, {"hostC", "x86_64", LONG_OS, 1, 1}};
    std::vector<Listed> unknownLater = {{"hostB", "x86_64", LONG_OS, 5, 2}, {"hostE"}, {"hostC", "x86_64", LONG_OS, 1, 1},
                                        {"hostZ", "ppc64", "AIX"}};
    // hostA is in neither list of machines. While it serves as the resource manager it is not
    // called absent; once hostB serves, it is, next to hostF. hostZ is not configured, yet it
    // counts in the totals (4 machines) as well as being named at the end.
    struct {
        const char* what;
        std::string serving;
        std::vector<Listed> machines;
        std::string out;
    } cases[] = {
        {"the configured manager answers; an unknown machine first",
         "hostA",
         unknownFirst,
         header + unknownRow + rows + "\n" + unknownCount + linuxCount +
             "Total Machines              3 machines      6  jobs      3  running tasks\n\n"
             "The Resource Manager is defined on hostA\n\n"
             "The following machine is marked SUBMIT_ONLY\nhostD\n\n"
             "The following machine is absent\nhostF\n\n"},
        {"the alternate answers; an unknown machine later, one not listed",
         "hostB",
         unknownLater,
         header + unknownRow + "hostZ                     Avail     0   0 Idle   0.00     0 ppc64     AIX      \n" +
             rows + "\n" + unknownCount + linuxCount +
             "ppc64/AIX                   1 machines      0  jobs      0  running tasks\n"
             "Total Machines              4 machines      6  jobs      3  running tasks\n\n"
             "The Resource Manager is defined on hostA, but is unusable\n"
             "Alternate Resource Manager is serving from hostB\n\n"
             "The following machine is marked SUBMIT_ONLY\nhostD\n\n"
             "The following 2 machines are marked absent\nhostA\nhostF\n\n"
             "\nThe following machine is present, but not on the machine_list.\nhostZ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The peer takes the name of the host that is meant to answer, and it lives for one case,
        // so the next case can listen on the same port.
        FakePeer serving(block, c.serving);
        // The answer is registered before listen(), so the command cannot connect to a peer that
        // has nothing to say yet.
        serving.answer(QueryMachinesCmd, machinesReply(c.machines));
        ASSERT_TRUE(serving.listen(API_RESMGR_PORT));
        CommandOutcome o = run({"-L", "machine"});
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }

    // -h without names makes no host list, and bare words after it are
    // passed over: the whole cluster, with its summary.
    FakePeer serving(block, "hostA");
    serving.answer(QueryMachinesCmd, machinesReply(unknownFirst));
    ASSERT_TRUE(serving.listen(API_RESMGR_PORT));
    // Both argument lists must give exactly the first case's output. hostB in the second one does
    // not narrow the listing to that machine.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-L", "machine", "-h"}, std::vector<std::string>{"-L", "machine", "-h", "-W", "hostB"}}) {
        CommandOutcome o = run(args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(cases[0].out, o.out) << o.err;
    }
}

// Regions as the resource manager lists them, each with its active region
// manager or none.
TEST_F(QvrStatusListingsTest, TheRegionsWithTheirActiveManagers) {
    ASSERT_NO_FATAL_FAILURE(publish());
    // Pairs of a region's name and its active manager; an empty second string stands for a region
    // without one.
    typedef std::vector<std::pair<std::string, std::string>> Regions;
    const struct {
        Regions regions;
        std::string out;
    } cases[] = {
        {{{"east", "hostB"}, {"west", ""}}, "east: hostB\nwest: \n"},
        {{}, "qvrstatus: There is currently no region status to report.\n"},
    };
    for (const auto& c : cases) {
        Regions regions = c.regions;
        FakePeer rm(block, "hostA");
        rm.answer(QueryRegionsCmd, FakePeer::Reply::custom([regions](QvStream& s, const Received&) {
            // Unlike the machines, regions are sent without a count in front. The ending integer
            // closes the list, so an empty list is the ending alone.
            for (const auto& r : regions) {
                // Regions are reference counted: the reply takes a reference under a tag and drops
                // it under the same tag. The outcome of route() is saved in between, so the
                // reference is dropped on failure too.
                QvRegion* region = new QvRegion;
                region->get_ref("test");
                region->setName(r.first.c_str());
                // The manager is set only when there is one; the region without it is expected as
                // its name and colon with nothing after.
                if (!r.second.empty()) region->set_activeRegMgr(r.second.c_str());
                bool ok = region->route(s) != 0;
                region->rel_ref("test");
                if (!ok) return false;
            }
            return writeEnding(s);
        }));
        ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
        CommandOutcome o = run({"-d"});
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// Machines counted per supernode and per segment, shuffle-exchange
// segment and sector: -1 is none, and a number past the table's slots (6
// across supernodes, 512 supernodes) counts nowhere.
TEST_F(QvrStatusListingsTest, TheMachinesOfEachSupernodeAndSegment) {
    ASSERT_NO_FATAL_FAILURE(publish());
    // `c` keeps -1 everywhere. It must not appear in any of the tables, and alone it yields the
    // bare heading.
    Listed a{"a"}, b{"b"}, c{"c"}, d{"d"}, e{"e"};
    // Shuffle-exchange segment 6 is just past the last of six slots (0 to 5), so this machine is
    // counted in its supernode and segment but not there.
    a.supernode = 3, a.segment = 2, a.shuffle = 6;
    // Shares supernode 3 and segment 2 with `a` but is busy, so both lines read 2 machines, 1
    // idle. Shuffle-exchange segment 0 and sector 5 are the first and last valid slots.
    b.supernode = 3, b.state = "Busy", b.segment = 2, b.shuffle = 0, b.sector = 5;
    // Numbers beyond either end of the tables: 600 is past the 512 supernodes and the 6 segments,
    // and -5 is negative without being the usual -1. None of them may produce a line.
    d.supernode = 600, d.segment = 600, d.sector = -5;
    // Supernode 0 is a real supernode and must be listed, not mistaken for none.
    e.supernode = 0;
    const std::string superHeader = "Supenode             NMachs      Idle  \n";
    const std::string supernodes = superHeader +
                                   "supernode_000        1           1     \n"
                                   "supernode_003        2           1     \n";
    const struct {
        const char* what;
        std::vector<Listed> machines;
        std::vector<std::string> args, environment;
        std::string out;
    } cases[] = {
        {"-L super", {a, b, c, d, e}, {"-L", "super"}, {}, supernodes},
        {"the level from the environment", {a, b, c, d, e}, {}, {"QUIVR_STATUS_LEVEL=SUPER"}, supernodes},
        {"no machine on a supernode: the header alone", {c}, {"-L", "super"}, {}, superHeader},
        {"-L across_super",
         {a, b, c, d, e},
         {"-L", "across_super"},
         {},
         "SuperSegment         NMachs      Idle  \n"
         "segment_002          2           1     \n"
         "ShuffleExSegment     NMachs      Idle  \n"
         "shuffle_000          1           0     \n"
         "Sector               NMachs      Idle  \n"
         "sector_005           1           0     \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer rm(block, "hostA");
        rm.answer(QueryMachinesCmd, machinesReply(c.machines));
        ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
        // The environment goes in with the arguments, since one case gives no -L at all and
        // chooses the level by QUIVR_STATUS_LEVEL alone.
        CommandOutcome o = run(c.args, c.environment);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// The cluster as the alternate resource manager sends it: both listings
// name the configured manager unusable and the one serving; -W widens the
// long listing's Name column to a long unavailable machine's name.
TEST_F(QvrStatusListingsTest, TheClusterFromTheAlternateResourceManager) {
    config.set("RESOURCE_MGR_LIST", "hostA hostB");
    ASSERT_NO_FATAL_FAILURE(publish());
    const std::string longName = "drained-node-of-a-long-name.example";
    FakePeer rm(block, "hostB");
    // No regions: the ending integer is the whole reply.
    rm.answer(QueryRegionsCmd, FakePeer::Reply::custom([](QvStream& s, const Received&) { return writeEnding(s); }));
    rm.answer(QueryClustersCmd, FakePeer::Reply::custom([longName](QvStream& s, const Received&) {
        QvCluster* cluster = new QvCluster;
        cluster->get_ref("test");
        // Three machines with one of them absent give the summary's "Active 2/3".
        for (const char* name : {"hostA", "hostB", "hostC"}) cluster->machine_names.insert(name);
        cluster->absent_machines.insert("hostA");
        cluster->schedd_total = 2;
        cluster->schedd_avail = 2;
        cluster->startd_total = 2;
        cluster->startd_avail = 2;
        // The unavailable_ lists run in parallel: entry 0 of each describes the same machine, so
        // an insert into one needs an insert into the others. The values here are expected to show
        // as "NC" for the schedd and "Drained" for the start daemon.
        cluster->unavailable_names.insert(longName.c_str());
        cluster->unavailable_schedd_runs.insert(0);
        cluster->unavailable_startd_runs.insert(1);
        cluster->unavailable_schedd_states.insert(0);
        cluster->unavailable_startd_states.insert("Drain");
        cluster->unavailable_running_jobs.insert(0);
        // The reference must be dropped before the reply returns, so the result is kept and tested
        // afterwards.
        bool ok = cluster->route(s) != 0;
        cluster->rel_ref("test");
        return ok && writeEnding(s);
    }));
    ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
    // Shared by the three cases; the long listing puts a full stop after it and the summary does
    // not.
    const std::string sentence =
        "The Resource Manager is defined on hostA, but is unusable\n"
        "Alternate Resource Manager is serving from hostB";
    // The name has 35 characters. Without -W the long listing keeps the first 25,
    // "drained-node-of-a-long-na"; with -W the column grows to 35 and the headings move along with
    // it.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"the summary",
         {},
         "Active            2/3\n"
         "Schedd            2/2                  0 job steps\n"
         "Startd            2/2                  0 running tasks\n"
         "RegionMgr         0/0\n" +
             sentence +
             "\n\n\n"
             "Absent:            1\n"
             "Startd:         Down    Suspend\n"
             "                   0          0\n"
             "Schedd:         Down    Drained   Draining\n"
             "                   0          0          0\n"
             "RegionMgr:      Down  Alternate\n"
             "                   0          0\n\n"},
        {"-l: the name cut at 25",
         {"-l"},
         "Name                      schedd   startd\n"
         "drained-node-of-a-long-na NC       Drained  \n\n"
         "1 machines are absent:\n    hostA\n\n" +
             sentence + ".\n\n\n\n"},
        {"-l -W: the column widened",
         {"-l", "-W"},
         "Name                                schedd   startd\n"
         "drained-node-of-a-long-name.example NC       Drained  \n\n"
         "1 machines are absent:\n    hostA\n\n" +
             sentence + ".\n\n\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// The energy form of the cluster query, with the coefficients as the
// library codes them: kHz shown as GHz up to 9.00, two decimals each.
TEST_F(QvrStatusListingsTest, TheEnergyCoefficientsOfTheCluster) {
    ASSERT_NO_FATAL_FAILURE(publish());
    QvCoEfficients two;
    // The frequency in kHz comes first, then A to F. 2600000 prints as 2.60 GHz. 0.125 lies
    // exactly between two decimals and prints as 0.12, since the tie goes to the even digit.
    two.append(2600000, 1, 2.5, -3, 0.125, 5, 6);
    // This would be 12.00 GHz and is expected as 9.00, the upper limit of the display.
    two.append(12000000, 0, 0, 0, 0, 0, 1);
    const struct {
        QvCoEfficients coefficients;
        std::string out;
    } cases[] = {
        {two,
         "Frequency: 2.60 GHZ\n"
         "Coefficients: A = 1.00  B = 2.50  C = -3.00  D = 0.12  E = 5.00  F = 6.00\n"
         "\n"
         "Frequency: 9.00 GHZ\n"
         "Coefficients: A = 0.00  B = 0.00  C = 0.00  D = 0.00  E = 0.00  F = 1.00\n"
         "\n"
         "\n"
         "\n"},
        {QvCoEfficients(), "\n\n"},
    };
    for (const auto& c : cases) {
        QvCoEfficients coefficients = c.coefficients;
        FakePeer rm(block, "hostA");
        rm.answer(QueryRegionsCmd, FakePeer::Reply::custom([](QvStream& s, const Received&) { return writeEnding(s); }));
        rm.answer(QueryClustersCmd, FakePeer::Reply::custom([coefficients](QvStream& s, const Received&) {
            // The flag precedes the coefficients on the stream, in place of the cluster object
            // that the ordinary query receives.
            int on = 1;
            // Captured variables are const inside the lambda, while route() works on a modifiable
            // object, so a local copy is sent.
            QvCoEfficients sent = coefficients;
            return s.route(on) && sent.route(s) && writeEnding(s);
        }));
        ASSERT_TRUE(rm.listen(API_RESMGR_PORT));
        CommandOutcome o = run({"-e"});
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// Energy-aware management off: the resource manager sends no cluster.
TEST_F(QvrStatusListingsTest, NoEnergyCoefficientsWhileEnergyAwareManagementIsOff) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    // The real daemon answers here, with nothing set in the configuration about energy. The
    // command reports the missing cluster with the general sentence and still exits with 0.
    CommandOutcome o = run({"-e"});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ("qvrstatus: There is currently no machine status to report.\n", o.out) << o.err;
}

// Builds a record with the fields the -R and -M tables are tested on; the rest start as zero or
// null. The strings are not copied, only pointed to, so they must outlive the record. The casts
// are there because the structure's members are plain char*.
MACH_STATUS_SHORT record(const char* name, int startd_avail, const char* resources, const char* mcms = nullptr) {
    MACH_STATUS_SHORT r = {};
    r.name = const_cast<char*>(name);
    r.startd_avail = startd_avail;
    r.consumable_res = const_cast<char*>(resources);
    r.mcms = const_cast<char*>(mcms);
    return r;
}

// A 31-character name, its start daemon down.
const char* const LONG_DOWN = "node-named-at-thirty-one-chars1";

// Calls the listing functions in the test's own process and reads what they print from the
// capture. They work through the command's global variables, which therefore need setting up and
// resetting around each test.
class ResourceListingsTest : public DefaultCaptureTest {
protected:
    void SetUp() override {
        DefaultCaptureTest::SetUp();
        // The sentences for an empty listing begin with this name, as the command would print it.
        MyName = const_cast<char*>("qvrstatus");
        init_default_disp_recs();
    }
    void TearDown() override {
        // The switches are global and would otherwise leak into the next test, where a leftover
        // one could add a note under a table or change how names are cut.
        W_option = resources_from_startd = resource_generated = some_startd_is_down = 0;
        DefaultCaptureTest::TearDown();
    }
};

// Marks count toward the 30 characters. A down name of 29 fits exactly with its "#". One of 31 is
// cut to 29 plus "-" when up, and to 28 plus "-#" when down. With -W the whole name stays.
TEST_F(ResourceListingsTest, DecoratedNamesKeepToThirtyCharactersWithoutW) {
    const struct {
        const char* name;
        int startd_avail;
        int wide;
        const char* decorated;
    } cases[] = {
        {"up", 1, 0, "up"},
        {"down", 0, 0, "down#"},
        {"node-named-at-thirty-chars-up0", 1, 0, "node-named-at-thirty-chars-up0"},
        {"node-named-at-thirty-one-chars1", 1, 0, "node-named-at-thirty-one-char-"},
        {"node-named-at-twenty-nine-ch0", 0, 0, "node-named-at-twenty-nine-ch0#"},
        {LONG_DOWN, 0, 0, "node-named-at-thirty-one-cha-#"},
        {LONG_DOWN, 0, 1, "node-named-at-thirty-one-chars1#"},
    };
    for (const auto& c : cases) {
        W_option = c.wide;
        MACH_STATUS_SHORT r = record(c.name, c.startd_avail, nullptr);
        EXPECT_STREQ(c.decorated, decoratedName(&r, 128).c_str()) << c.name;
    }
    // With -W the second argument is what bounds the result, mark included: a limit of 128 leaves
    // 127 characters of the name and the "#". A limit of 0 means none, so all 200 characters stay.
    W_option = 1;
    std::string huge(200, 'n');
    MACH_STATUS_SHORT r = record(huge.c_str(), 0, nullptr);
    EXPECT_EQ(std::string(127, 'n') + "#", decoratedName(&r, 128).c_str()) << "the -R table's limit";
    EXPECT_EQ(huge + "#", decoratedName(&r, 0).c_str());
}

TEST_F(ResourceListingsTest, ConsumableResourcesWithTheirNotes) {
    MACH_STATUS_SHORT up = record("node1", 1, "ConsumableMemory(4096)+"),
                      down = record(LONG_DOWN, 0, "ConsumableCpus(8)"), none = record("node3", 1, nullptr);
    MACH_STATUS_SHORT* records[] = {&up, &down, &none};
    // A count of 1 prints the first record alone. No switch is set and the down machine is not
    // reached, so the table ends without notes.
    printResourceListing(records, 1);
    EXPECT_EQ("Machine                        Consumable Resource(Total)                       \n"
              "------------------------------ -------------------------------------------------\n"
              "node1                          ConsumableMemory(4096)+                          \n",
              capture->all());

    // The capture accumulates, so it is emptied before each further listing to compare that
    // listing alone.
    capture->clear();
    // These two switches bring in the "+" and "<" notes whatever the resource texts contain. The
    // "#" note needs no switch from the test: listing the down machine is enough.
    resources_from_startd = resource_generated = 1;
    printResourceListing(records, 3);
    EXPECT_EQ("Machine                        Consumable Resource(Total)                       \n"
              "------------------------------ -------------------------------------------------\n"
              "node1                          ConsumableMemory(4096)+                          \n"
              "node-named-at-thirty-one-cha-# ConsumableCpus(8)                                \n"
              "node3                                                                           \n"
              "\n"
              "Resources with \"+\" appended to their names have the Total value reported from Startd.\n"
              "Resources with \"<\" appended to their names were created automatically.\n"
              "Quivr_startd daemons of machines with \"#\" appended to their names are down.\n",
              capture->all());

    capture->clear();
    MACH_STATUS_SHORT* without[] = {&none};
    // With no resources in any record, one sentence replaces the whole table. The switches set
    // above are still on, yet no note is printed.
    printResourceListing(without, 1);
    EXPECT_EQ("qvrstatus: No machine in the list of specified machine(s) is configured to use consumable resources.\n",
              capture->all());
}

TEST_F(ResourceListingsTest, McmsUnderEachMachine) {
    // The "%s" is there to prove that the MCM text is printed as data: used as a format string, it
    // would not come out unchanged.
    MACH_STATUS_SHORT with = record(LONG_DOWN, 0, nullptr, "             mcm0 %s cpus 0-3"),
                      bare = record("node2", 1, nullptr, "");
    MACH_STATUS_SHORT* records[] = {&with, &bare};
    // One record with MCM text is enough to get the table, and then the machine without any is
    // listed too, with an empty line beneath its name.
    printMcmListing(records, 2);
    EXPECT_EQ("Machine               MCM details \n"
              "--------------------- -------------------------------------------------\n"
              "node-named-at-thirty-one-cha-#\n"
              "             mcm0 %s cpus 0-3\n"
              "node2\n"
              "\n",
              capture->all());
    capture->clear();
    MACH_STATUS_SHORT* without[] = {&bare};
    // The same bare record on its own gives the sentence instead of a table.
    printMcmListing(without, 1);
    EXPECT_EQ("qvrstatus: No machine in the list of specified machine(s) is configured to use MCMs.\n", capture->all());
}

}  // namespace
}  // namespace qvharness

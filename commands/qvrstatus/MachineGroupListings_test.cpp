// qvrstatus at the machine group level, run as a user runs it against a
// real resource manager whose machines were heard from through the
// harness's report coders: one line per group and one for the machines of
// no group, or with -l a block per group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApiTestInstallation.h"
#include "CommandRun.h"

namespace qvharness {
namespace {

// At 34 characters the name passes the 25 that the plain listing keeps, so -W has to make the
// column 9 wider to show it whole.
const char* const LONG_GROUP = "the_machine_group_with_a_long_name";

// One machine's two reports, as hear() sends them. The expected texts follow from these numbers:
// queued adds up to InQ and TotalJobs, running to Run and Running Tasks, and pending, starting and
// running_steps together to Act. Job-queue states 0, 1 and 2 count as available, and 7 is listed
// as Down.
struct Heard {
    const char* host;
    const char* startd;
    int running;
    int schedd;  // the job-queue daemon's state
    int queued;
    int pending, starting, running_steps;
};

// A test sets up the configuration, opens the installation, starts the resource manager and lets
// it hear the reports, in that order, before it runs the command. startGroups() does this for the
// tests that need groups; the test without groups goes through the same steps itself.
class MachineGroupListingsTest : public ApiTestInstallation {
protected:
    // `args` holds only what a user types after the command name, since the program goes in front
    // as argv[0]. A test may call this repeatedly against the one resource manager it started.
    CommandOutcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QV_QVRSTATUS};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, commandEnvironment(segments, "hostC", Catalogs::FOUND), tree.root());
    }

    // Sends the reports, then waits until a query shows them, so that a listing run next counts
    // these machines. It returns void because the ASSERT macros need that. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, since a failed ASSERT leaves only this function and not the test.
    void hear(const std::vector<Heard>& machines) {
        for (const Heard& m : machines) {
            Report startd;
            startd.state = m.startd;
            startd.running = m.running;
            ScheddReport schedd;
            schedd.state = m.schedd;
            schedd.total_jobs = m.queued;
            schedd.pending = m.pending;
            schedd.starting = m.starting;
            schedd.running = m.running_steps;
            ASSERT_NO_FATAL_FAILURE(heardFrom(m.host, startd, &schedd));
        }
        // Reports of separate connections are taken in any order: each
        // machine's must be in.
        ASSERT_TRUE(waitUntil(
            [&] {
                // The query is made anew on each try. A machine is in once an object carries both
                // its name and the start daemon state just reported; the name alone would not show
                // that the report was taken.
                Result r = query(QVR_MACHINES_QUERY, {});
                size_t in = 0;
                for (const Heard& m : machines)
                    for (void* o : r.objects)
                        if (textOf(o, QVR_MachineName) == m.host && textOf(o, QVR_MachineStartdState) == m.startd) {
                            in++;
                            // Stopping at the first match counts a machine at most once, so `in`
                            // reaches machines.size() only when each of them was found.
                            break;
                        }
                return in == machines.size();
            },
            20000, 20))
            << resmgr_log.text();
    }

    // rack1 (r1 to r5, every stanza value set), the long-named group (l1,
    // l2), hostA and o1 in no group, hostC never heard from.
    void startGroups() {
        // hostA, hostC and o1 get no machine_group line and so stay outside the groups. hostC also
        // sends no report, which is why the OTHERS line counts 2 machines and not 3.
        config.setMachines({"hostA", "hostC", "r1", "r2", "r3", "r4", "r5", "l1", "l2", "o1"});
        for (const char* r : {"r1", "r2", "r3", "r4", "r5"}) config.setMachineLines(r, {"machine_group = rack1"});
        // These lines alone make l1 and l2 members: the group's own stanza names no machines, so
        // its long block has an empty Machine List beside a Number of Machines of 2.
        for (const char* l : {"l1", "l2"}) config.setMachineLines(l, {std::string("machine_group = ") + LONG_GROUP});
        // The values differ from the defaults the other group shows, such as max_starters 4
        // against -1, speed 2.5 against 1 and reservation_permitted false against true, so a value
        // that was not taken over would change the block.
        config.setStanza("rack1", {"type = machine_group", "machine_list = r[1-5]", "feature = fast gpu",
                                   "class = small(2) large(1)", "pool_list = 1 7", "explicit_machines = r1 r2",
                                   "machine_mode = batch", "max_starters = 4", "max_dstg_starters = 1",
                                   "prestarted_starters = 2", "reservation_permitted = false", "speed = 2.5",
                                   "region = east", "island = isle1"});
        // With only the type set, this group's block shows the defaults.
        config.setStanza(LONG_GROUP, {"type = machine_group"});
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_NO_FATAL_FAILURE(startResourceManager());
        // The rows hold the edge cases: r1 is the only rack1 machine with active steps, r4 and r5
        // have their job-queue daemon down, l1 queues more than six digits can show, and l2
        // reports -3 running tasks, which brings its group's sum to 1 - 3 = -2.
        ASSERT_NO_FATAL_FAILURE(hear({
            {"r1", "Idle", 0, 0, 1, 1, 1, 2},
            {"r2", "Idle", 0, 1, 2, 0, 0, 0},
            {"r3", "Busy", 2, 2, 3, 0, 0, 0},
            {"r4", "Drain", 0, 7, 4, 0, 0, 0},
            {"r5", "Drain", 1, 7, 5, 0, 0, 0},
            {"l1", "Running", 1, 0, 1234567, 0, 0, 0},
            {"l2", "Running", -3, 0, 0, 0, 0, 0},
            {"hostA", "Idle", 0, 7, 0, 0, 0, 0},
            {"o1", "down", 1, 0, 2, 1, 0, 1},
        }));
    }
};

// Output is compared as a whole text, so the blanks before the line ends count too.
const std::string HEADER =
    "GROUP_NAME                   Schedd     InQ    Act       Startd     Run    NMachs \n";
// Schedd is 3/5 because r1, r2 and r3 have states 0, 1 and 2 while r4 and r5 have 7. InQ is 1 + 2
// + 3 + 4 + 5 = 15, Act is 1 + 1 + 2 = 4 from r1, and Run is 2 + 1 = 3 from r3 and r5. Startd is
// 5/5, as "Drain" still counts as available.
const std::string RACK1 = "rack1                          3/5      15     4           5/5      3      5     \n";
// hostA lacks its job-queue daemon and o1 its start daemon, so both columns show 1/2. InQ is 0 +
// 2, Act is 1 + 0 + 1 and Run is 0 + 1: the task that o1 reports counts although its start daemon
// is down.
const std::string OTHERS = "OTHERS                         1/2      2      2           1/2      1      2     \n";

// 3 of 5 job-queue daemons available, counts over 999999 and below 0, the
// OTHERS line counting "down" as down; the long group name cut at 25
// characters, or with -W widening its column; host names give their groups.
TEST_F(MachineGroupListingsTest, OneLinePerGroupAndOneForTheMachinesOfNoGroup) {
    ASSERT_NO_FATAL_FAILURE(startGroups());
    // The long-named group sums to 1234567 queued, shown as 999999, and to -2 running, shown as 0.
    // In the last case r3 and rack1 lead to the same group, which is printed once, and o1 adds
    // nothing.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"-L machine_group", {"-L", "machine_group"},
         HEADER + RACK1 + "the_machine_group_with_a_      2/2      999999 0           2/2      0      2     \n" + OTHERS},
        {"-L in another case, -W",
         {"-L", "Machine_Group", "-W"},
         "GROUP_NAME                            Schedd     InQ    Act       Startd     Run    NMachs \n"
         "rack1                                   3/5      15     4           5/5      3      5     \n"
         "the_machine_group_with_a_long_name      2/2      999999 0           2/2      0      2     \n"
         "OTHERS                                  1/2      2      2           1/2      1      2     \n"},
        {"host names: a machine's group and a group, no OTHERS line",
         {"r3", "o1", "rack1", "-L", "machine_group"},
         HEADER + RACK1},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message; as the checks below are EXPECTs, the remaining
        // cases still run.
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// The long block of each group: the stanza's values, the daemons' state
// texts (2 idle and 1 busy start daemons; only running ones end in a
// blank), and the counts as the group's members report them.
TEST_F(MachineGroupListingsTest, ALongBlockPerGroup) {
    ASSERT_NO_FATAL_FAILURE(startGroups());
    // A block opens with this line and nothing closes the last one, so the output for two groups
    // is simply their blocks joined.
    const std::string separator(79, '=');
    // State accounts for 3 of the 5 start daemons: r4 and r5 in "Drain" have no entry there,
    // though StartdAvail includes them. Machine List keeps the pattern as the stanza has it, while
    // Number of Machines gives the 5 members.
    const std::string rack1 = separator + "\n" +
                              "Name                = rack1\n"
                              "Machine List        = r[1-5]\n"
                              "Number of Machines  = 5\n"
                              "ConfiguredClasses   = small(2) large(1) \n"
                              "Pool                = 1 7 \n"
                              "Feature             = fast gpu \n"
                              "Max_Starters        = 4\n"
                              "Max_Dstg_Starters   = 1\n"
                              "Prestarted_Starters = 2\n"
                              "Machine Mode        = batch\n"
                              "Speed               = 2.500000\n"
                              "ReservationPermitted= F\n"
                              "Region              = east\n"
                              "Island              = isle1\n"
                              "Explicitly Defined  = r1 r2 \n"
                              "StartdAvail         = 5\n"
                              "State               = Idle(2) Busy(1)\n"
                              "Running Tasks       = 3\n"
                              "ScheddAvail         = 3\n"
                              "ScheddState         = Down(2) Drained(1) Draining(1) Running(1) \n"
                              "ScheddRunning       = 2\n"
                              "Pending             = 1\n"
                              "Starting            = 1\n"
                              "Idle                = 0\n"
                              "Unexpanded          = 0\n"
                              "Held                = 0\n"
                              "Removed             = 0\n"
                              "RemovePending       = 0\n"
                              "Completed           = 0\n"
                              "TotalJobs           = 15\n";
    // The long block prints the sums as they are, 1234567 and -2, where the one-line listing holds
    // them between 0 and 999999.
    const std::string long_group = separator + "\n" +
                                   "Name                = the_machine_group_with_a_long_name\n"
                                   "Machine List        = \n"
                                   "Number of Machines  = 2\n"
                                   "ConfiguredClasses   = \n"
                                   "Pool                = \n"
                                   "Feature             = \n"
                                   "Max_Starters        = -1\n"
                                   "Max_Dstg_Starters   = 0\n"
                                   "Prestarted_Starters = 0\n"
                                   "Machine Mode        = \n"
                                   "Speed               = 1.000000\n"
                                   "ReservationPermitted= T\n"
                                   "Region              = \n"
                                   "Island              = \n"
                                   "Explicitly Defined  = \n"
                                   "StartdAvail         = 2\n"
                                   "State               = Running(2) \n"
                                   "Running Tasks       = -2\n"
                                   "ScheddAvail         = 2\n"
                                   "ScheddState         = Running(2) \n"
                                   "ScheddRunning       = 0\n"
                                   "Pending             = 0\n"
                                   "Starting            = 0\n"
                                   "Idle                = 0\n"
                                   "Unexpanded          = 0\n"
                                   "Held                = 0\n"
                                   "Removed             = 0\n"
                                   "RemovePending       = 0\n"
                                   "Completed           = 0\n"
                                   "TotalJobs           = 1234567\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"every group", {"-L", "machine_group", "-l"}, rack1 + long_group},
        {"a machine's group", {"-l", "l2", "-L", "machine_group"}, long_group},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// With no group configured the machines of no group still have their line;
// the long listing, which has no such line, has nothing to report.
TEST_F(MachineGroupListingsTest, NoGroupButMachinesOfNone) {
    config.setMachines({"hostA", "hostC", "o1"});
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    // These are the same two reports that startGroups() sends for hostA and o1, so the OTHERS text
    // can be used again here.
    ASSERT_NO_FATAL_FAILURE(hear({{"hostA", "Idle", 0, 7, 0, 0, 0, 0}, {"o1", "down", 1, 0, 2, 1, 0, 1}}));
    CommandOutcome o = run({"-L", "machine_group"});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(HEADER + OTHERS, o.out);
    // The plain listing has just shown both machines, so this message comes from the lack of
    // groups and not from missing reports.
    o = run({"-L", "machine_group", "-l"});
    EXPECT_EQ("qvrstatus: There is currently no machine status to report.\n", o.out) << o.err;
}

}  // namespace
}  // namespace qvharness

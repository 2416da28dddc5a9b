// qvrqueue -S over the fake resource manager's rows and over the real
// resource manager's count of the jobs it was told of, and -w against the
// fake resource manager with fake start daemons on the step's machines.
#include "FakeStartds.h"
#include "QueueCommandFixture.h"

namespace qvharness {
namespace {

// The counts are passed in the order the command prints them, which is not the order of a
// SummaryRow: the rows below give running, pending, waiting, held and preempted. The total is
// printed as passed, so the caller has to make it the sum of the other five.
std::string summaryLine(const std::string& name, int total, int waiting, int pending, int running, int held,
                        int preempted) {
    return name + ": " + std::to_string(total) + " job steps in queue, " + std::to_string(waiting) + " waiting, " +
           std::to_string(pending) + " pending, " + std::to_string(running) + " running, " + std::to_string(held) +
           " held, " + std::to_string(preempted) + " preempted.\n";
}

const std::string NO_STATUS = NO_JOBS + "\n";

// A line's total is the sum of the counts that could be read. Alice's row holds 2, 1, 3, 4 and 5
// but lacks its running count, so the 2 is dropped and her total is 1 + 3 + 4 + 5 = 13; with bob's
// one running step the last line says 14. When the rows sum to 0, the no status line takes the
// place of the Total line.
TEST_F(QvrQueueTest, TheSummaryPrintsEachRowThenTheTotalOfCountsItCouldRead) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(serve());
    struct {
        const char* what;
        std::vector<SummaryRow> rows;
        const char* kind;
        std::string out;
    } cases[] = {
        {"counts of zero end with the no status line, not a total",
         {{"alice"}, {"bob"}},
         "user",
         summaryLine("alice", 0, 0, 0, 0, 0, 0) + summaryLine("bob", 0, 0, 0, 0, 0, 0) + NO_STATUS},
        {"a whole queue of zeros", {{""}}, "total", NO_STATUS},
        {"a count the row lacks counts 0",
         {{"alice", 2, 1, 3, 4, 5, QV_VarJobSummaryRunningCount}, {"bob", 1}},
         "class",
         summaryLine("alice", 13, 3, 1, 0, 4, 5) + summaryLine("bob", 1, 0, 0, 1, 0, 0) +
             summaryLine("Total", 14, 3, 1, 1, 4, 5)},
        {"a row without its name", {{"", 0, 0, 2, 0, 0, QV_VarJobSummaryName}}, "group",
         summaryLine("", 2, 2, 0, 0, 0, 0) + summaryLine("Total", 2, 2, 0, 0, 0, 0)},
        {"no row at all", {}, "user", NO_STATUS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake is already serving, so the rows are swapped between cases, and both runs of a
        // case see the same ones.
        summary_rows = c.rows;
        for (Catalogs catalogs : {Catalogs::FOUND, Catalogs::NONE}) {
            CommandOutcome o = run({"-S", c.kind}, catalogs);
            EXPECT_EQ(0, o.status) << o.err;
            EXPECT_EQ(c.out, o.out) << o.err;
        }
    }
}

// alice's and carol's jobs of group g1, bob's of g2; alice's and bob's
// steps of class batch, carol's of short.
TEST_F(QvrQueueResMgrTest, TheSummariesCountTheCachedStepsByUserClassAndGroup) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    jobs = {jobOf("hostB", 1, "alice", T0, {Step::STATE_RUNNING, Step::STATE_IDLE}),
            jobOf("hostB", 2, "bob", T0, {Step::STATE_IDLE, Step::STATE_HOLD}),
            jobOf("hostB", 3, "carol", T0, {Step::STATE_PREEMPTED, Step::STATE_PENDING})};
    // One group per job, by the job's index. The g1 line adds alice's and carol's jobs: 4 steps, 1
    // waiting, 1 pending, 1 running, 0 held, 1 preempted.
    const char* groups[] = {"g1", "g2", "g1"};
    for (size_t j = 0; j < jobs.size(); j++)
        for (Step* s : listed::steps(*jobs[j])) {
            s->stepVars()->group(groups[j]);
            // Only carol's job gets another class; the other two keep the batch they come with
            // from jobOf.
            if (j == 2) s->stepVars()->jobClass("short");
        }
    for (Job* job : jobs) {
        AddJobRmEvent* added = AddJobRmEvent::createNew();
        added->job(job);
        ASSERT_NO_FATAL_FAILURE(tell(added));
    }
    // Two of the six steps are idle; the other four are one each pending, running, held and
    // preempted.
    const std::string TOTAL = summaryLine("Total", 6, 2, 1, 1, 1, 1);
    struct {
        const char* kind;
        std::string out;
    } cases[] = {
        {"total", TOTAL},
        {"user", summaryLine("alice", 2, 1, 0, 1, 0, 0) + summaryLine("bob", 2, 1, 0, 0, 1, 0) +
                     summaryLine("carol", 2, 0, 1, 0, 0, 1) + TOTAL},
        {"class", summaryLine("batch", 4, 2, 0, 1, 1, 0) + summaryLine("short", 2, 0, 1, 0, 0, 1) + TOTAL},
        {"group", summaryLine("g1", 4, 1, 1, 1, 0, 1) + summaryLine("g2", 2, 1, 0, 0, 1, 0) + TOTAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string last;
        // The jobs reach the resource manager as events, so a run may come before the last one is
        // counted. The command is run again until status and text both match.
        EXPECT_TRUE(waitUntil(
            [&] {
                CommandOutcome o = run({"-S", c.kind});
                last = o.out + o.err;
                return o.status == 0 && o.out == c.out;
            },
            10000, 20))
            << last << resmgr_log.text();
    }
}

// alice's step runs on hostB and hostD, whose fake start daemons have its
// figures; bob's runs on hostB, which has none for it.
class QvrQueueStatisticsTest : public QvrQueueTest {
protected:
    QvrQueueStatisticsTest() : startds(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {
        // Without this setting -w ends with the NOT_ENFORCED line and shows no figures. It is set
        // here to be in place before SetUp calls open().
        config.set("ENFORCE_RESOURCE_USAGE", "ConsumableCpus ConsumableMemory");
    }

    void SetUp() override {
        QvrQueueTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to look for it
        // and stop too.
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(open());
        Job* alice = jobOf("hostB", 1, "alice", T0, {Step::STATE_RUNNING, Step::STATE_IDLE});
        // A plain -w prints this id, hostA.1.0, in the banner, while the start daemons are asked
        // by the step's own id, hostB.1.0.
        stepOf(alice, 0)->resmgrid("hostA.1.0");
        runningOn(stepOf(alice, 0), "hostB");
        runningOn(stepOf(alice, 0), "hostD");
        Job* bob = jobOf("hostB", 2, "bob", T0, {Step::STATE_RUNNING});
        stepOf(bob, 0)->resmgrid("hostA.2.0");
        runningOn(stepOf(bob, 0), "hostB");
        jobs = {alice, bob};
        ASSERT_NO_FATAL_FAILURE(serve());
        // One answer names the step in full and hostD's matches hostB.1.*; bob's hostB.2.0 fits
        // neither, so his step gets a banner and no block.
        ASSERT_TRUE(startds.start("hostB", "qrmstat hostB.1.0 cpu=100,5 memory=2048,4096 vmemory=8192,16384 "
                                           "largepage=0\n"));
        ASSERT_TRUE(startds.start("hostD", "qrmstat hostB.1.* cpu=7,1 memory=10,20 vmemory=30,40 largepage=2\n"));
    }

    FakeStartds startds;
};

// The cpu pair is read the other way round from memory and vmemory: 100,5 is total 100 and
// snapshot 5, while 2048,4096 is snapshot 2048 and high water 4096. Each pair must hold its comma;
// largepage is a single number.
std::string figures(const std::string& host, const std::string& cpu, const std::string& memory,
                    const std::string& vmemory, const std::string& largepage) {
    size_t c = cpu.find(','), m = memory.find(','), v = vmemory.find(',');
    return host + ":\n\tResource: CPU\n\t\tsnapshot: " + cpu.substr(c + 1) + "\n\t\ttotal: " + cpu.substr(0, c) +
           "\n\tResource: Real Memory\n\t\tsnapshot: " + memory.substr(0, m) + "\n\t\thigh water: " +
           memory.substr(m + 1) + "\n\tResource: Virtual Memory\n\t\tsnapshot: " + vmemory.substr(0, v) +
           "\n\t\thigh water: " + vmemory.substr(v + 1) + "\n\tResource: Large Page Memory\n\t\tsnapshot: " +
           largepage + "\n";
}

// The statistics requests `host`'s fake journaled.
std::vector<std::string> statisticsAsked(const FakeStartds& startds, const std::string& host) {
    std::vector<std::string> asked;
    for (const std::string& line : startds.journal(host))
        if (line.compare(0, 8, "qrmstat ") == 0) asked.push_back(line);
    return asked;
}

std::string banner(const std::string& id) { return "=============== Job Step " + id + " ===============\n"; }

TEST_F(QvrQueueStatisticsTest, EachRunningStepShowsTheFiguresOfEachOfItsMachines) {
    const std::string HOST_B = figures("hostB", "100,5", "2048,4096", "8192,16384", "0");
    const std::string HOST_D = figures("hostD", "7,1", "10,20", "30,40", "2");
    const std::string UNREACHED =
        "qvrq: 2512-301 An error occurred while receiving data from the Quivr_startd daemon on host hostD.\n";
    // Status 1 comes from a daemon that does not answer; a step without figures leaves it 0. A
    // plain -w prints hostA.2.0's banner even with nothing under it, whereas -h without figures
    // prints no banner.
    struct {
        const char* what;
        std::vector<std::string> args;
        bool stopD;  // hostD's start daemon ends first
        std::string out;
        int status;
    } cases[] = {
        {"both machines, and a step without figures", {"-w"}, false,
         banner("hostA.1.0") + HOST_B + HOST_D + banner("hostA.2.0") + NO_STATUS, 0},
        {"one start daemon asked by -h", {"hostB.1.0", "-w", "-h", "hostB"}, false,
         banner("hostB.1.0@hostB") + HOST_B, 0},
        {"-h with a step the daemon has no figures for", {"hostB.2.0", "-w", "-h", "hostB"}, false, NO_STATUS, 0},
        {"a start daemon stopped costs its block only", {"-w"}, true,
         banner("hostA.1.0") + HOST_B + UNREACHED + banner("hostA.2.0") + NO_STATUS, 1},
        {"-h naming the stopped one", {"hostB.1.0", "-w", "-h", "hostD"}, true, UNREACHED, 1},
    };
    // A start daemon once stopped is not started again, so the cases that stop hostD's have to
    // stay last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second stopping case finds the daemon already gone, and the pid check keeps it from
        // being stopped twice.
        if (c.stopD && startds.pid("hostD") > 0) {
            ASSERT_TRUE(startds.stop("hostD"));
        }
        for (Catalogs catalogs : {Catalogs::FOUND, Catalogs::NONE}) {
            CommandOutcome o = run(c.args, catalogs);
            EXPECT_EQ(c.status, o.status) << o.err;
            EXPECT_EQ(c.out, o.out) << o.err;
        }
    }
    std::vector<std::string> asked = statisticsAsked(startds, "hostB");
    ASSERT_FALSE(asked.empty());
    // The first entry comes from the first plain -w and shows that the request carries hostB.1.0,
    // not the banner's hostA.1.0.
    EXPECT_EQ("qrmstat steps=hostB.1.0 from=hostC user=root", asked.front());
}

TEST_F(QvrQueueStatisticsTest, NoRunningStepGivesTheNoStatusLineOnce) {
    // The machines stay assigned to the steps, so it is the state alone that keeps them out of the
    // statistics.
    for (Job* job : jobs)
        for (Step* s : listed::steps(*job)) s->state(Step::STATE_IDLE);
    CommandOutcome o = run({"-w"});
    EXPECT_EQ(0, o.status) << o.err;
    EXPECT_EQ(NO_STATUS, o.out);
    EXPECT_TRUE(statisticsAsked(startds, "hostB").empty()) << "no start daemon is asked";
}

}  // namespace
}  // namespace qvharness

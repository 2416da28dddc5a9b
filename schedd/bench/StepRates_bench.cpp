// qv_step_bench: step starts and status reports per second through a
// running Quivr_schedd, beside the loopback rates of qv_wire_bench measured
// in the same run on the same machine. A measurement, not a test: the
// program runs the daemon tests' fixture as its one case (root, munged
// running), with the fake managers on hostB and eight fake start daemons
// (hostC ... hostJ) on the fixture's loopback block.
//
//   qv_step_bench [--jobs=N] [--reports=N]
//
// Step starts: N (default 1,000) Idle one-step batch jobs per round, stored
// before the daemon starts; the central manager sends their N start orders
// (3) back to back on one connection, each step on hostC alone, then on
// one machine of the eight in turn, then on all eight. Each round is timed
// to the last reply and to the last start order the fakes journaled.
// Status reports: --reports (default 2,000) reports that change nothing
// (63, Running for a Running step, one connection each as a start daemon
// sends them) from one sender and shared by eight concurrent senders, each
// counted at its acknowledgement, then as many lists of eight machines
// (158) from the master machine of a step running on all eight.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AssignedStep.h"
#include "FakeStartds.h"
#include "ScheddDaemonTest.h"
#include "ScheddStartdReports.h"
#include "config/QvMachine.h"
#include "job/MachineStatusSet.h"

namespace qvharness {
namespace {

struct Options {
    int jobs = 1000;
    int reports = 2000;
};
Options options;

const int FAKES = 8;
const int CM_START_ROUTE = routeWord(QV_XactCM, QV_XactSchedd, JobStartCmd);
const int HIER_STATUS_ROUTE = routeWord(QV_XactStartd, QV_XactSchedd, HierarchicalStatusCmd);
// Every wait of the bench is bounded, so a daemon that stops answering
// ends the run instead of holding it.
const int ROUND_LIMIT_MS = 300000;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string machineName(int i) { return std::string("host") + char('C' + i); }

std::vector<std::string> allMachines() {
    std::vector<std::string> names;
    for (int i = 0; i < FAKES; i++) names.push_back(machineName(i));
    return names;
}

// The loopback rates qv_wire_bench prints, read from its table by label.
struct WireRates {
    double ping_pong = -1, batched = -1, per_connection = -1;
};

double rateAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    return strtod(text.c_str() + at + label.size(), nullptr);
}

WireRates wireRates(ChildPrograms& programs, const std::string& folder) {
    WireRates rates;
    LogWatch out(folder + "/wire-bench.out");
    pid_t bench = programs.start({QV_WIRE_BENCH, "1"}, ProgramOptions{out.path, folder + "/wire-bench.err", {}});
    if (bench <= 0 || programs.wait(bench, 120000) != 0) return rates;
    std::string text = out.text();
    rates.ping_pong = rateAfter(text, "plain TCP ping-pong, same bytes");
    rates.batched = rateAfter(text, "framework, batched on one connection");
    rates.per_connection = rateAfter(text, "framework, one connection per transaction");
    return rates;
}

struct StartRound {
    int taken = 0, refused = 0;
    double to_last_reply = 0, to_last_journaled = -1;
};

class StepRatesBench : public ScheddDaemonTest {
protected:
    StepRatesBench()
        : ScheddDaemonTest(2 + FAKES), fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {
        // The log at the daemon's usual level: the run measures the daemon.
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB");
        for (int code : {JobStartingCmd, JobStartedCmd, JobRejectedCmd, JobCompletedCmd})
            negotiator.answer(code, FakePeer::Reply::ack(1));
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    }

    // Jobs first ... first + count - 1, one Idle step each.
    void storeIdleJobs(JobQueue& store, int first, int count) {
        for (int n = first; n < first + count; n++)
            ASSERT_NO_FATAL_FAILURE(
                storeJobIn(store, n, {StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    }

    // The resource manager tells the daemon the start daemons' versions,
    // which a step's start needs.
    void tellVersions() {
        Body body;
        body.i32(FAKES).i32(5);
        for (const std::string& name : allMachines()) body.str(name);
        body.i32(FAKES).i32(5);
        for (int i = 0; i < FAKES; i++) body.i32(QV_PROTOCOL_VERSION);
        FakePeer resource_manager(block, "hostB");
        ASSERT_TRUE(resource_manager.connect(address(), SCHEDD_PORT));
        Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        ASSERT_TRUE(resource_manager.send(ForwardStartdInfoTransaction, body, header));
        // No answer: the daemon reads the end of transmission, and closes,
        // once it has stored the versions.
        ASSERT_TRUE(resource_manager.sendEndOfTransmission());
        ASSERT_TRUE(resource_manager.closedByPeer(10000)) << log.text();
    }

    // Start orders journaled by the fakes so far.
    int journaledStarts() {
        int n = 0;
        for (const std::string& host : allMachines())
            for (const std::string& line : fakes.journal(host)) n += line.find("class=JobStartOrder") != std::string::npos;
        return n;
    }

    // The start orders of jobs first ...; `machinesOf(i)` places the i-th.
    template <class Placement>
    StartRound startRound(int first, int count, Placement machinesOf) {
        StartRound round;
        int journaled_before = journaledStarts();
        int expected = 0;
        for (int i = 0; i < count; i++) expected += (int)machinesOf(i).size();
        // The bodies are coded before the clock starts: the round measures
        // the daemon, not the fake's coding.
        std::vector<Body> bodies;
        for (int i = 0; i < count; i++) {
            std::string id = "hostA." + std::to_string(first + i) + ".0";
            Step* step = assignedStep(id, machinesOf(i));
            bodies.push_back(Body().str(id).object(*step, QV_PROTOCOL_VERSION, CM_START_ROUTE));
            step->rel_ref("assignedStep");
        }
        FakePeer cm(block, "hostB");
        cm.setTimeout(30000);
        Header header;
        header.origin = QV_XactCM;
        header.destination = QV_XactSchedd;
        auto start = std::chrono::steady_clock::now();
        if (!cm.connect(address(), SCHEDD_PORT)) return round;
        for (const Body& body : bodies) {
            if (!cm.send(JobStartCmd, body, header)) break;
            if (cm.ack() == 1) round.taken++;
            else round.refused++;
        }
        round.to_last_reply = secondsSince(start);
        cm.sendEndOfTransmission();
        if (waitUntil([&] { return journaledStarts() - journaled_before >= expected; }, ROUND_LIMIT_MS))
            round.to_last_journaled = secondsSince(start);
        return round;
    }

    // `total` 63 reports of Running for the Running steps `steps` (on
    // `machines`, pairwise), shared by `senders` threads; per second at
    // their acks, with the refused ones counted.
    double reportRound(const std::vector<std::string>& steps, const std::vector<std::string>& machines, int senders,
                       int total, std::atomic<int>& refused) {
        std::atomic<int> next{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < senders; t++)
            threads.emplace_back([&, t] {
                while (next++ < total) {
                    int ack = sendStatusReport(block, address(), SCHEDD_STATUS, machines[t], steps[t],
                                               Status::STATE_RUNNING, 1);
                    if (ack != 1 && ack != 99) refused++;
                }
            });
        for (std::thread& thread : threads) thread.join();
        double seconds = secondsSince(start);
        return seconds > 0 ? total / seconds : 0;
    }

    // The 158 of a step on all eight machines, each Running, coded once.
    Body machineListBody(const std::string& sid) {
        MachineStatusSet set;
        for (const std::string& name : allMachines()) {
            QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
            MachineStatusSet::cursor_t cursor = nullptr;
            if (m == nullptr || !set.insert_last(*m, cursor)) continue;
            if (Status* status = set.attribute(*m, cursor)) status->state(Status::STATE_RUNNING);
        }
        std::vector<unsigned> words =
            objectWords(230, HIER_STATUS_ROUTE, [&](QvStream& s) { return set.encodeFastPath(s) != 0; });
        Body body = Body().str(sid).i32(0);
        return appendWords(body, words);
    }

    double listRound(const std::string& sid, int total, std::atomic<int>& refused) {
        Body body = machineListBody(sid);
        Header header;
        header.origin = QV_XactStartd;
        header.destination = QV_XactSchedd;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; i++) {
            FakePeer sender(block, machineName(0));
            sender.setTimeout(10000);
            int ack = FakePeer::NO_ACK;
            if (sender.connect(address(), SCHEDD_STATUS) && sender.send(HierarchicalStatusCmd, body, header)) {
                ack = sender.ack();
                if (ack == 99) sender.sendRecord(Body().i32(1));
                sender.sendEndOfTransmission();
                sender.closedByPeer(10000);
            }
            if (ack != 1 && ack != 99) refused++;
        }
        double seconds = secondsSince(start);
        return seconds > 0 ? total / seconds : 0;
    }

    FakeStartds fakes;
};

// Step starts at a fifth of a plain ping-pong on one connection.
const double START_GOAL = 0.2;

void printStartRound(const char* what, int count, const StartRound& r, double ping_pong) {
    double rate = r.to_last_reply > 0 ? r.taken / r.to_last_reply : 0.0;
    double share = ping_pong > 0 ? rate / ping_pong : 0.0;
    printf("  %-44s %8.0f /s to the last reply (%.2f s) = %.3f x ping-pong (goal >= %.1f x) %s, ", what,
           rate, r.to_last_reply, share, START_GOAL, share >= START_GOAL ? "met" : "MISSED");
    if (r.to_last_journaled > 0)
        printf("%8.0f /s to the last start order journaled (%.2f s)", r.taken / r.to_last_journaled,
               r.to_last_journaled);
    else
        printf("not every start order journaled within %d s", ROUND_LIMIT_MS / 1000);
    printf("; %d of %d taken\n", r.taken, count);
}

TEST_F(StepRatesBench, StepStartsAndStatusReportsPerSecondBesideTheLoopbackRates) {
    // The wire rates first, with nothing else of the bench running.
    WireRates wire = wireRates(programs, tree.root());

    const int n = options.jobs;
    const std::vector<std::string> all = allMachines();
    // Rounds of starts: jobs 1.., n+1.., 2n+1..; the Running steps of the
    // reports after them: one per machine in job 3n+1, and one step on
    // all eight machines in job 3n+2.
    {
        JobQueue store(tree.spool().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        ASSERT_NO_FATAL_FAILURE(storeIdleJobs(store, 1, 3 * n));
        std::vector<StepSpec> running;
        for (const std::string& m : all) {
            StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
            spec.machines = {m};
            running.push_back(spec);
        }
        ASSERT_NO_FATAL_FAILURE(storeJobIn(store, 3 * n + 1, running));
        StepSpec everywhere{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        everywhere.machines = all;
        ASSERT_NO_FATAL_FAILURE(storeJobIn(store, 3 * n + 2, {everywhere}));
    }
    // The start daemons first, so that the daemon's check of the running
    // steps at its start reaches them.
    std::string why;
    ASSERT_TRUE(segments.publish(&why)) << why;
    for (const std::string& host : all) ASSERT_TRUE(fakes.start(host)) << host;
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 60000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(tellVersions());

    StartRound one = startRound(1, n, [](int) { return std::vector<std::string>{machineName(0)}; });
    StartRound spread = startRound(n + 1, n, [](int i) { return std::vector<std::string>{machineName(i % FAKES)}; });
    StartRound wide = startRound(2 * n + 1, n, [&](int) { return all; });

    std::vector<std::string> steps;
    for (int i = 0; i < FAKES; i++) steps.push_back("hostA." + std::to_string(3 * n + 1) + "." + std::to_string(i));
    std::atomic<int> refused{0};
    int r = options.reports;
    double single = reportRound(steps, all, 1, r, refused);
    double eight = reportRound(steps, all, FAKES, r, refused);
    double lists = listRound("hostA." + std::to_string(3 * n + 2) + ".0", r, refused);

    printf("qv_step_bench: through Quivr_schedd on loopback, beside qv_wire_bench in the same run\n");
    printf(" loopback (qv_wire_bench, 1 s a measure):\n");
    printf("  %-44s %8.0f /s\n", "plain TCP ping-pong, one connection", wire.ping_pong);
    printf("  %-44s %8.0f /s\n", "framework pings, batched on one connection", wire.batched);
    printf("  %-44s %8.0f /s\n", "framework pings, one connection each", wire.per_connection);
    printf(" step starts (%d start orders back to back on one connection):\n", n);
    printStartRound("each on one machine, 1 start daemon:", n, one, wire.ping_pong);
    printStartRound("each on one of 8 in turn, 8 daemons:", n, spread, wire.ping_pong);
    printStartRound("each on all 8 machines, 8 daemons:", n, wide, wire.ping_pong);
    printf(" status reports (one connection each, counted at the acknowledgement):\n");
    printf("  %-44s %8.0f /s (%d reports)\n", "63 changing nothing, 1 sender:", single, r);
    printf("  %-44s %8.0f /s (%d reports)\n", "63 changing nothing, 8 senders:", eight, r);
    printf("  %-44s %8.0f /s (%d lists)\n", "158 lists of 8 machines, 1 sender:", lists, r);
    if (refused.load() > 0) printf("  %d reports refused or unanswered\n", refused.load());
    fflush(stdout);
    EXPECT_EQ(0, refused.load()) << log.text();
    EXPECT_EQ(n, one.taken);
    EXPECT_EQ(n, spread.taken);
    EXPECT_EQ(n, wide.taken);
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus(120000));
}

bool count(const char* text, int& value) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 100000) return false;
    value = (int)v;
    return true;
}

bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strncmp(arg, "--jobs=", 7) == 0) {
            if (!count(arg + 7, options.jobs)) return false;
        } else if (strncmp(arg, "--reports=", 10) == 0) {
            if (!count(arg + 10, options.reports)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace qvharness

int main(int argc, char** argv) {
    // GoogleTest takes its own options out first; the rest are the bench's.
    ::testing::InitGoogleTest(&argc, argv);
    if (!qvharness::parse(argc, argv)) {
        fprintf(stderr, "usage: %s [--jobs=N] [--reports=N]\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}

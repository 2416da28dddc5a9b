// A started step reaches Running through a running Quivr_schedd: steps
// stored Pending with their machines before the daemon starts, then the
// fake start daemons' status reports (63) on the status port, with one and
// three machines, serial and parallel, batch and interactive. The central
// manager hears the running step once; the network count is asked until a
// start daemon gives one; the step is stored Running, dispatched once.
#include <fcntl.h>

#include <string>
#include <vector>

#include "ScheddDaemonTest.h"
#include "ScheddStartdReports.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const int STARTD_PORT = 9611;

struct RoadCase {
    const char* name;
    int machines;
    bool interactive;
    int parallel_mode;
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class ScheddStepRunningTest : public ScheddDaemonTest,
                              public ::testing::WithParamInterface<RoadCase> {
protected:
    void serve() {
        negotiator.answer(JobStartedCmd, FakePeer::Reply::ack(1));
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    int report(const std::string& host, const std::string& sid, Status::state_code state,
               int networks) {
        return sendStatusReport(block, address(), SCHEDD_STATUS, host, sid, state, networks);
    }

    int reportsOf(int code) {
        int n = 0;
        for (const Received& r : negotiator.journal()) n += !r.malformed && r.code == code;
        return n;
    }

    std::vector<Job*> storedJobs() {
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        return readStore();
    }
};

TEST_P(ScheddStepRunningTest, TheMachinesReportsRunTheStep) {
    const RoadCase& c = GetParam();
    std::vector<std::string> hosts = {"hostB", "hostC", "hostA"};
    hosts.resize(c.machines);
    StepSpec spec{Step::STATE_PENDING, true, Status::STATE_PENDING, false};
    spec.machines = hosts;
    spec.parallel_mode = c.parallel_mode;
    job_step_type = c.interactive ? Job::INTERACTIVE : Job::BATCH;
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}));
    // The master's start daemon takes the InitiateExec.
    FakePeer master(block, hosts[0]);
    master.answer(InitiateExecCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(master.listen(STARTD_PORT));
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string sid = "hostA.1.0";

    // Ready from every machine, then (batch) Running from the master, then
    // one more Running report that changes nothing. The network count is
    // asked for until a positive one comes: the first answer is 0, the
    // second 2.
    std::vector<std::pair<std::string, Status::state_code>> reports;
    for (const std::string& host : hosts) reports.push_back({host, Status::STATE_READY});
    if (!c.interactive) reports.push_back({hosts[0], Status::STATE_RUNNING});
    size_t running_report = reports.size() - 1;
    reports.push_back({hosts[0], Status::STATE_RUNNING});
    std::vector<int> answers = {0, 2};
    std::vector<int> acks;
    for (size_t k = 0; k < reports.size(); k++) {
        int answer = acks.size() < answers.size() ? answers[acks.size()] : NO_FOLLOW_UP;
        acks.push_back(report(reports[k].first, sid, reports[k].second, answer));
        if (k < running_report) {
            EXPECT_EQ(0, reportsOf(JobStartedCmd)) << k;
        }
        if (k == running_report) {
            EXPECT_TRUE(waitUntil([&] { return reportsOf(JobStartedCmd) == 1; }, 10000))
                << log.text();
        }
    }
    for (size_t k = 0; k < acks.size(); k++) EXPECT_EQ(k < 2 ? 99 : 1, acks[k]) << k;
    int networks = running_report >= 1 ? 2 : -1;
    std::string line = "set number_of_networks = " + std::to_string(networks) + " for step hostA.1.0";
    EXPECT_GE(log.find(line.c_str()), 0) << log.text();
    // A batch step starts once every machine is Ready, a parallel one with
    // one InitiateExec (64) to its master; an interactive one runs at once.
    EXPECT_GE(log.find(c.interactive ? "->PENDING(cur)->RUNNING(new)" : "->PENDING(cur)->STARTING(new)"),
              0)
        << log.text();
    if (!c.interactive) {
        EXPECT_GE(log.find("->STARTING(cur)->RUNNING(new)"), 0) << log.text();
    }
    // The order goes out from the start daemon's queue: wait for it.
    auto execs = [&] {
        int n = 0;
        for (const Received& r : master.journal()) n += !r.malformed && r.code == InitiateExecCmd;
        return n;
    };
    int expected_execs = !c.interactive && c.parallel_mode == Step::PARALLEL ? 1 : 0;
    if (expected_execs > 0) {
        EXPECT_TRUE(waitUntil([&] { return execs() >= expected_execs; }, 10000)) << log.text();
    }
    EXPECT_EQ(expected_execs, execs());

    std::vector<Job*> jobs = storedJobs();
    EXPECT_EQ(1, reportsOf(JobStartedCmd));
    ASSERT_EQ(1u, jobs.size());
    JobStepList::cursor_t cursor = nullptr;
    Step* step = jobs[0]->steps()->next(cursor);
    ASSERT_NE(nullptr, step);
    EXPECT_EQ(Step::STATE_RUNNING, step->state());
    EXPECT_EQ(1, step->dispatchCount());
    EXPECT_EQ(networks, step->networkCount());
    MachineStatusSet::cursor_t mc = nullptr;
    for (QvMachine* m = step->machineStatus().next(mc); m != nullptr; m = step->machineStatus().next(mc))
        EXPECT_NE(Status::STATE_PENDING, step->machineStatus().attribute(*m, mc)->state())
            << m->getName().c_str();
}

INSTANTIATE_TEST_SUITE_P(
    Road, ScheddStepRunningTest,
    ::testing::Values(RoadCase{"OneMachineSerialBatch", 1, false, Step::SERIAL},
                      RoadCase{"ThreeMachinesParallelBatch", 3, false, Step::PARALLEL},
                      RoadCase{"OneMachineInteractive", 1, true, Step::SERIAL},
                      RoadCase{"ThreeMachinesParallelInteractive", 3, true, Step::PARALLEL}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness

// A SIGTERM while one kind of the daemon's worker threads is held at its
// start (a hold point named as the thread): the shutdown lets it go and
// waits for it to finish its work before any record is freed, and the
// daemon exits 0. Each row starts its worker the way the daemon does: a
// start daemon's report, a central manager's order, or the start-up.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AssignedStep.h"
#include "ObjectWords.h"
#include "ScheddMachinesTest.h"
#include "fwork/RouteWord.h"
#include "job/StepVars.h"

namespace qvharness {
namespace {

const char* const STEP = "hostA.7.0";
const int CM_ROUTE = routeWord(QV_XactCM, QV_XactSchedd, JobStartCmd);

class ScheddShutdownWorkersTest;

struct WorkerCase {
    const char* name;
    const char* worker;  // the thread's name, its hold point
    const char* holds;   // other points held, or null
    std::function<void(ScheddShutdownWorkersTest&)> store;  // job 7
    const char* script;  // hostC's, before the daemon starts
    // Starts the worker; null: the daemon starts it by itself.
    std::function<void(ScheddShutdownWorkersTest&)> start;
    // Written by the worker after its hold, before the shutdown frees
    // anything; null: the row checks the store instead (stored).
    const char* done;
    std::function<void(ScheddShutdownWorkersTest&)> stored;
};

void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.name; }

class ScheddShutdownWorkersTest : public ScheddMachinesTest, public ::testing::WithParamInterface<WorkerCase> {
public:
    using ScheddDaemonTest::readStore;
    using ScheddMachinesTest::order;
    using ScheddDaemonTest::tellStartdVersions;
    using ScheddMachinesTest::environment;
    using ScheddMachinesTest::log;
    using ScheddMachinesTest::restart;
    using ScheddMachinesTest::simulatedStartOrder;

    ScheddShutdownWorkersTest() {
        config.set("ACCT", "A_ON");
        config.set("HISTORY", tree.root() + "/history");
        for (int code : {JobRemovedCmd, JobCompletedCmd, JobRejectedCmd, JobVacatedCmd, JobStartingCmd})
            negotiator.answer(code, FakePeer::Reply::ack(1));
    }

    // The central manager's order (from hostB); its ack.
    int cmOrder(int code, const Body& body) { return order("hostB", code, body); }

    // `host` reports the step in `state`.
    void report(const char* host, const char* step, Status::state_code state) {
        ASSERT_TRUE(fakes.rescript(host, std::string("report 0 63 step=") + step +
                                             " state=" + std::to_string((int)state) + "\n"))
            << host;
    }

    void storeSeven(const std::vector<StepSpec>& steps) { ASSERT_NO_FATAL_FAILURE(storeJob(7, steps)); }

    static StepSpec running(const std::vector<std::string>& machines, int step_var_flags = 0) {
        StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
        spec.machines = machines;
        spec.acct_flags = Step::ACCTING_ON;
        spec.step_var_flags = step_var_flags;
        return spec;
    }
    static StepSpec idle() { return StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false}; }
};

TEST_P(ScheddShutdownWorkersTest, TheShutdownWaitsForAWorkerThatRuns) {
    const WorkerCase& c = GetParam();
    const std::string worker = c.worker;
    environment.push_back("QV_SCHEDD_HOLD_AT=" + worker + (c.holds != nullptr ? std::string(",") + c.holds : ""));
    ASSERT_NO_FATAL_FAILURE(c.store(*this));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    ASSERT_TRUE(fakes.start("hostC", c.script != nullptr ? c.script : ""));
    for (const char* host : {"hostD", "hostE"}) ASSERT_TRUE(fakes.start(host)) << host;
    if (c.start) {
        ASSERT_NO_FATAL_FAILURE(c.start(*this));
    }
    ASSERT_TRUE(log.waitForLine("HOLD: " + worker + " reached.", 20000)) << log.text();
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus()) << log.text();
    int released = log.find("HOLD: " + worker + " released.");
    int completed = log.find("Shutdown completed. Exiting now.");
    ASSERT_GE(released, 0) << log.text();
    ASSERT_GE(completed, 0) << log.text();
    EXPECT_LT(released, completed) << log.text();
    if (c.done != nullptr) {
        int done = log.find(c.done);
        ASSERT_GE(done, 0) << log.text();
        EXPECT_LT(released, done) << log.text();
        EXPECT_LT(done, completed) << log.text();
    }
    EXPECT_EQ(0, log.count("worker threads still run")) << log.text();
    if (c.stored) c.stored(*this);
}

using T = ScheddShutdownWorkersTest;

INSTANTIATE_TEST_SUITE_P(
    Workers, ScheddShutdownWorkersTest,
    ::testing::Values(
        // The job's last step ends: the job's end.
        WorkerCase{"JobEnd", "stepsTerminatedThread", nullptr, [](T& t) { t.storeSeven({T::running({"hostC"})}); },
                   nullptr, [](T& t) { t.report("hostC", STEP, Status::STATE_COMPLETED); },
                   "Job hostA.7, jobRef count decremented to 0. Job deleted.", nullptr},
        // Not runnable: the step's completion.
        WorkerCase{"StepCompletion", "WmDaemon::completeStepThread", nullptr,
                   [](T& t) { t.storeSeven({T::running({"hostC"})}); }, nullptr,
                   [](T& t) { EXPECT_EQ(1, t.cmOrder(JobNotRunCmd, Body().str(STEP).str("no machine fits\n"))); },
                   "->NOTRUN(new)", nullptr},
        // The central manager's remove and vacate orders.
        WorkerCase{"Removal", "jobRemoveThread", nullptr, [](T& t) { t.storeSeven({T::running({"hostC"})}); },
                   nullptr, [](T& t) { EXPECT_EQ(1, t.cmOrder(JobTerminateCmd, Body().str(STEP).str("alice").i32(0))); },
                   "->REMOVE_PENDING(new)", nullptr},
        WorkerCase{"Vacate", "WmDaemon::vacateStepThread", nullptr,
                   [](T& t) { t.storeSeven({T::running({"hostC"}, StepVars::STEPVARS_FLAG_RESTART)}); },
                   nullptr, [](T& t) { EXPECT_EQ(1, t.cmOrder(JobTerminateCmd, Body().str(STEP).str("alice").i32(1))); },
                   "->VACATE_PENDING(new)", nullptr},
        // The orders to the start daemons go out on a thread of their own.
        WorkerCase{"OrderToTheMachines", "HierarchicalCommunique::rootSend", nullptr,
                   [](T& t) { t.storeSeven({T::running({"hostC"})}); }, nullptr,
                   [](T& t) { EXPECT_EQ(1, t.cmOrder(JobTerminateCmd, Body().str(STEP).str("alice").i32(0))); },
                   nullptr, nullptr},
        // One of two co-scheduled steps is removed: its sister follows.
        WorkerCase{"CoscheduledSister", "terminateCoscheduleStepThread", nullptr,
                   [](T& t) {
                       int flags = StepVars::STEPVARS_FLAG_COSCHEDULE | StepVars::STEPVARS_FLAG_RESTART;
                       t.storeSeven({T::running({"hostC"}, flags), T::running({"hostD"}, flags)});
                   },
                   nullptr, [](T& t) { t.report("hostC", STEP, Status::STATE_REMOVED); },
                   "Step hostA.7.1 is being removed because a coschedule step was removed", nullptr},
        // A machine that cannot start the step has it vacated.
        WorkerCase{"UnableToStart", "WmDaemon::forceVacatesThread", nullptr, [](T& t) { t.storeSeven({T::idle()}); },
                   "deliver start hostA.7.0 HIC_UNABLE_TO_START_STEP\n",
                   [](T& t) {
                       ASSERT_NO_FATAL_FAILURE(t.tellStartdVersions({"hostC", "hostD", "hostE"}));
                       Step* step = assignedStep(STEP, {"hostC", "hostD"}, "");
                       Body body;
                       body.str(STEP);
                       body.object(*step, QV_PROTOCOL_VERSION, CM_ROUTE);
                       EXPECT_EQ(1, t.order("hostB", JobStartCmd, body));
                       step->rel_ref("test");
                   },
                   "static void WmDaemon::forceVacatesThread(void*): Found corresponding ScheddStep for hostA.7.0.",
                   nullptr},
        // A binding to a reservation is written to the store by a thread.
        WorkerCase{"SpoolUpdate", "WmDaemon::preserveStepThread", nullptr, [](T& t) { t.storeSeven({T::idle()}); },
                   nullptr,
                   [](T& t) {
                       EXPECT_EQ(0, t.order("hostB", JobBindCmd, Body().str(STEP).str("hostB.r.4").i32(4)));
                   },
                   nullptr,
                   [](T& t) {
                       std::vector<Job*> jobs = t.readStore();
                       ASSERT_EQ(1u, jobs.size());
                       JobStepList::cursor_t cursor = nullptr;
                       Step* step = jobs[0]->steps()->next(cursor);
                       ASSERT_NE(nullptr, step);
                       EXPECT_STREQ("hostB.r.4", step->reservationId().c_str());
                       jobs[0]->rel_ref("test");
                   }},
        // A machine failure stored but not acknowledged when the daemon was
        // killed is replayed at the next start.
        WorkerCase{"Replay", "WmDaemon::startJobStatusCommand", "machine-failure-stored",
                   [](T& t) { t.storeSeven({T::running({"hostC", "hostD"})}); }, nullptr,
                   [](T& t) {
                       std::thread cm([&t] { t.order("hostB", MachFailureCmd, machineFailureBody(STEP, {"hostD"}), 20000); });
                       bool held = t.log.waitForLine("HOLD: machine-failure-stored reached.", 20000);
                       EXPECT_NO_FATAL_FAILURE(t.restart(SIGKILL));
                       cm.join();
                       ASSERT_TRUE(held) << t.log.text();
                   },
                   "Server (hostD) is being updated to new state (MACHINE_DOWN).", nullptr},
        // The owner's tracker program runs when the step ends.
        WorkerCase{"Tracker", "WmDaemon::trackerThread", nullptr,
                   [](T& t) {
                       auto tracked = T::running({"hostC"});
                       tracked.shape = [](Step& s) { s.stepVars()->trackerProgram("/bin/true"); };
                       t.storeSeven({tracked});
                   },
                   nullptr, [](T& t) { t.report("hostC", STEP, Status::STATE_COMPLETED); },
                   "invokeTracker: invoked program /bin/true for hostA.7.0 with state COMPLETED", nullptr},
        // In simulator mode a started step is removed at its soft limit
        // (1 s here) by the time-delay queue's worker.
        WorkerCase{"SimulatorQueue", "SimulatorTimeDelayQueue::worker", nullptr,
                   [](T& t) {
                       t.environment.push_back("QV_SIMULATOR=1");
                       t.storeSeven({T::idle()});
                   },
                   nullptr,
                   [](T& t) { EXPECT_EQ(1, t.simulatedStartOrder(STEP, 1)); },
                   "Running in simulator mode; removing step hostA.7.0.", nullptr},
        // The host names are resolved on a thread started with the daemon.
        WorkerCase{"HostNames", "WmDaemon::hostnameResolutionThread", nullptr,
                   [](T& t) { t.storeSeven({T::idle()}); }, nullptr, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness

// The job manager's orders on a step whose children run under the test's
// Env: no real process, signals journaled, time moved by the test. Each
// order's state and message, the signal each kind of child gets in the
// first pass, the exit timer's SIGKILL passes, and the limits.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/StartdRecorder.h"
#include "control/ControlTransactions.h"
#include "environment/Environment.h"
#include "StarterInProcess.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/QvLimit.h"
#include "status/StatusMgr.h"
#include "support/CapturePrinter.h"
#include "support/StreamPair.h"
#include "support/TestEnv.h"

namespace {
const char* const STEP = "hostA.9.0";
typedef StarterProcess SP;

// A test calls makeStep(), adds processes with child(), gives an order and then reads state(),
// signalsTo() and the captured log. makeStep() replaces the Env and the manager and clears the
// capture, so a test can loop over many cases without the signals or log lines of one counting in
// the next.
class OrdersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Starter::step_id = STEP;
        // -1 means that the starter has not exited; a step that ends sets it to 0.
        testStarter().exited = -1;
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
        capture = new CapturePrinter();
        // D_ALWAYS and D_JOB cover the order, ignore and limit lines that the tests count.
        Printer::setDefPrinter(new QvPrinter(capture, D_ALWAYS | D_JOB));
        enqueued::sent.clear();
    }
    void TearDown() override {
        dropManager();
        // Last, so that the capturing printer is still in place while dropManager() takes the
        // manager apart.
        Printer::setDefPrinter(nullptr);
    }
    // The manager and its children (detached first, so no exit handler
    // runs; then ended and reaped, so the next Env's pids meet no record
    // of these), then the Env.
    void dropManager() {
        // Cleared first, so the starter no longer points to a manager that is about to be deleted.
        testStarter().job_mgr = nullptr;
        if (mgr != nullptr) {
            std::vector<pid_t> pids;
            while (StarterProcess* p = mgr->process_list.delete_first()) {
                // The pid is copied out before the delete, because the kill below happens when the
                // process object is already gone.
                pids.push_back(p->startedPid());
                delete p;
            }
            // SIGKILL is the one signal that works here, as makeStep() has the children ignore the
            // others that the tests send. env is not null at this point, since makeStep() sets it
            // before mgr.
            for (pid_t pid : pids) env->killChild(pid, SIGKILL);
            Process::manager->reap();
        }
        delete mgr;
        mgr = nullptr;
        // The Env goes after the manager, whose children and exit timer ran under it. Both this
        // and the delete do nothing when there is no step yet.
        env.reset();
    }
    // A new step of the given type, checkpoint setting and flags, whose
    // children ignore every signal but SIGKILL and are reaped only when the
    // test reaps.
    void makeStep(int step_type = Job::BATCH, int checkpoint = StepVars::CHECKPOINT_NO, int flags = 0) {
        // Drops the step before it, which is what lets a loop call makeStep() once for each case.
        dropManager();
        env.reset(new TestEnv());
        env->setReaping(TestEnv::REAP_BY_SIGNAL);
        for (int sig : {SIGTERM, SIGQUIT, SIGSTOP, SIGXCPU, SIGUSR1}) env->onSignal("", sig, TestEnv::IGNORED);
        Job* job = oneMasterTaskJob(STEP, "nobody", 65534, 65534, "/tmp", "/bin/true", -1);
        job->step_type = step_type;
        job->steps()->first()->stepVars()->checkpoint(checkpoint);
        job->steps()->first()->stepVars()->flags(flags);
        mgr = new JobMgr(job);
        // Set directly on the record, so the step counts as running without having gone through a
        // real start.
        mgr->status_mgr->statusRec()->state(Status::STATE_RUNNING);
        // Removes whatever the set-up logged or sent, so that the counts in a test begin at zero.
        capture->clear();
        enqueued::sent.clear();
    }
    // A child of `kind` at the head of the list, started under the Env.
    pid_t child(SP::process_type kind, bool failed = false) {
        // The three task kinds need a TaskProcess with a task instance. Its 7 is the number that
        // comes back in the exit line as "task id=7".
        SP* p = kind == SP::MASTER_TASK || kind == SP::TASK || kind == SP::SSHD
                    ? new TaskProcess(kind, mgr, new TaskInstance(7))
                    : new SP(kind, mgr);
        // Each kind gets a path of its own, so a child can be told apart in the journal by what it
        // runs.
        std::string path = "/kind/" + std::to_string((int)kind);
        const char* argv[] = {path.c_str(), nullptr};
        const char* envp[] = {nullptr};
        EXPECT_GT(p->spawnve(nullptr, -1, nullptr, path.c_str(), argv, envp), 0);
        // Set only after a spawn that worked, so the process has a real pid in the Env and a
        // signal wrongly sent to it would show up in the journal.
        p->startup_failed = failed;
        mgr->process_list.insert_first(p);
        return p->startedPid();
    }
    // The signals `pid` got (SIGCONT before each left out), in order.
    std::vector<int> signalsTo(pid_t pid) {
        std::vector<int> got;
        // An entry is the pid, a blank and the signal number: "104 15" is SIGTERM sent to pid 104.
        // The vector keeps the order of sending, which the tests compare as well.
        for (const std::string& what : env->journal().whats("signal")) {
            size_t blank = what.find(' ');
            if (std::stoi(what.substr(0, blank)) != pid) continue;
            int sig = std::stoi(what.substr(blank + 1));
            if (sig != SIGCONT) got.push_back(sig);
        }
        return got;
    }
    Status::state_code state() { return (Status::state_code)mgr->status_mgr->statusRec()->state(); }
    bool timerArmed() { return mgr->exit_timer.state() == Timer::TIMER_ARMED; }
    // The log and the journal together, printed when a check fails.
    std::string shown() { return capture->all() + env->journal().text(); }

    std::unique_ptr<TestEnv> env;
    // Owned by the fixture and deleted in dropManager(), unlike capture, which is handed to the
    // printer.
    JobMgr* mgr = nullptr;
    CapturePrinter* capture = nullptr;
};

typedef std::vector<int> Sigs;

// Runs six orders on four kinds of step, 24 steps in all, each with the same six children. Every
// step goes through three passes: the order's own signal and two SIGKILL passes of the exit timer.
TEST_F(OrdersTest, EachTerminatingOrderSetsItsStateAndSignalsEachKindOfChild) {
    struct Order {
        const char* name;
        // A lambda that captures nothing converts to a plain function pointer, so the table can
        // hold calls with different arguments.
        void (*run)(JobMgr&);
        const char* message;  // null: none
        Status::state_code state;
        int sig;
    } orders[] = {
        {"vacate", [](JobMgr& m) { m.vacateOrder(); }, "Received vacate order, step will be terminated.",
         Status::STATE_VACATED, SIGTERM},
        {"remove", [](JobMgr& m) { m.removeOrder(); }, "Received remove order, step will be terminated.",
         Status::STATE_REMOVED, SIGTERM},
        {"reject",
         [](JobMgr& m) {
             // rejectOrder() takes a non-const reference, so the text has to be a named string.
             string text("the daemon's text");
             m.rejectOrder(text);
         },
         "Received reject order, step will be terminated. the daemon's text", Status::STATE_REJECTED, SIGTERM},
        {"flush", [](JobMgr& m) { m.flushOrder(); }, "Received flush order, step will be terminated.",
         Status::STATE_VACATED, SIGTERM},
        {"kill", [](JobMgr& m) { m.killOrder(); }, "Received kill order, step will be terminated.",
         Status::STATE_REMOVED, SIGQUIT},
        {"complete", [](JobMgr& m) { m.completeOrder(); }, nullptr, Status::STATE_COMPLETED, SIGTERM},
    };
    // The step kinds: whether TASK and SSHD get the first pass's signal,
    // and whether the prologs and epilogs do.
    struct Kind {
        const char* name;
        int step_type, checkpoint, flags;
        bool tasks_first, others;
    } kinds[] = {
        {"batch, not checkpointed", Job::BATCH, StepVars::CHECKPOINT_NO, 0, false, true},
        {"interactive", Job::INTERACTIVE, StepVars::CHECKPOINT_NO, 0, true, true},
        {"checkpointed", Job::BATCH, 1, 0, true, true},
        {"checkpoint/restart product", Job::BATCH, 1, StepVars::STEPVARS_FLAG_STASISNET_JOB, true, false},
    };
    for (const Kind& k : kinds) {
        for (const Order& o : orders) {
            SCOPED_TRACE(std::string(k.name) + ", " + o.name);
            makeStep(k.step_type, k.checkpoint, k.flags);
            pid_t epilog = child(SP::EPILOG);
            // Has a live pid but counts as never started, so none of the three passes may signal
            // it.
            pid_t failed = child(SP::PROLOG, true);
            pid_t probe = child(SP::CHECK_PRIV);
            pid_t master = child(SP::MASTER_TASK);
            pid_t task = child(SP::TASK);
            pid_t sshd = child(SP::SSHD);
            o.run(*mgr);
            EXPECT_EQ(o.state, state());
            if (o.message) {
                EXPECT_EQ(1, capture->count(std::string("hostA.9.0 Quivr_starter: ") + o.message)) << shown();
            }
            // The master gets the order's signal in each kind of step. For the other children the
            // two flags of the kind decide.
            Sigs master_sigs{o.sig};
            Sigs others = k.others ? Sigs{o.sig} : Sigs{};
            Sigs tasks = k.tasks_first ? Sigs{o.sig} : Sigs{};
            EXPECT_EQ(others, signalsTo(epilog));
            EXPECT_EQ(others, signalsTo(probe));
            EXPECT_EQ(Sigs{}, signalsTo(failed)) << "a start-up failure is skipped";
            EXPECT_EQ(master_sigs, signalsTo(master));
            EXPECT_EQ(tasks, signalsTo(task));
            EXPECT_EQ(tasks, signalsTo(sshd));
            EXPECT_TRUE(timerArmed());

            // Every two minutes a SIGKILL pass, the task-like processes
            // included, while processes remain. The first pass ends the
            // children (the test's Env refuses signals to them from then
            // on), the second is seen in its log lines.
            ASSERT_TRUE(env->advance(120000));
            // The expected lists grow by this pass. After a vacate of the plain batch step the
            // epilog has had SIGTERM and SIGKILL, while the task, left out of the first pass, has
            // had SIGKILL alone.
            if (k.others) others.push_back(SIGKILL);
            master_sigs.push_back(SIGKILL);
            tasks.push_back(SIGKILL);
            if (!k.tasks_first) tasks = {SIGKILL};
            EXPECT_EQ(others, signalsTo(epilog));
            EXPECT_EQ(others, signalsTo(probe));
            EXPECT_EQ(Sigs{}, signalsTo(failed));
            EXPECT_EQ(master_sigs, signalsTo(master));
            EXPECT_EQ(tasks, signalsTo(task));
            EXPECT_EQ(tasks, signalsTo(sshd));
            EXPECT_TRUE(timerArmed());
            ASSERT_TRUE(env->advance(120000));
            EXPECT_TRUE(timerArmed());
            for (pid_t pid : {epilog, probe, failed, master, task, sshd}) {
                // Every "Sending signal" line names the process last.
                int kills = capture->count(" process (" + std::to_string(pid) + ").");
                // The log lines add up over the passes: a child signalled each time has 3, a task
                // left out of the first pass has 2, and a child that is never signalled has 0.
                int expected = pid == failed || (!k.others && (pid == epilog || pid == probe)) ? 0 : 2;
                int first_pass = pid == failed || (!k.others && (pid == epilog || pid == probe)) ||
                                         (!k.tasks_first && (pid == task || pid == sshd))
                                     ? 0
                                     : 1;
                EXPECT_EQ(expected + first_pass, kills) << pid << shown();
            }
            EXPECT_EQ(-1, testStarter().exited) << "nothing has ended yet";
        }
    }
}

// The step is a plain batch one, where a vacate leaves TASK out of its first pass. Suspend and
// resume make no such difference and reach both children.
TEST_F(OrdersTest, SuspendAndResumeSignalEveryProcessAndATerminatedStepIgnoresEveryOrder) {
    makeStep();
    pid_t master = child(SP::MASTER_TASK);
    pid_t task = child(SP::TASK);
    mgr->suspendOrder();
    EXPECT_EQ(Status::STATE_SUSPENDED, state());
    EXPECT_EQ(Sigs{SIGSTOP}, signalsTo(master));
    EXPECT_EQ(Sigs{SIGSTOP}, signalsTo(task));
    // signalsTo() hides SIGCONT, so a resume is measured by the growth of the whole journal. The
    // count so far includes the entries of the suspend, and each resume must add 2, one for each
    // child.
    int conts = env->journal().count("signal");
    mgr->resumeOrder();
    EXPECT_EQ(Status::STATE_RUNNING, state());
    EXPECT_EQ(conts + 2, env->journal().count("signal")) << "SIGCONT to each";
    // Not suspended: SIGCONT all the same, the state left alone.
    mgr->resumeOrder();
    EXPECT_EQ(Status::STATE_RUNNING, state());
    EXPECT_EQ(conts + 4, env->journal().count("signal"));
    EXPECT_FALSE(timerArmed());

    mgr->vacateOrder();
    ASSERT_EQ(Status::STATE_VACATED, state());
    // The children ignore the vacate's SIGTERM and stay in the list. The step is thus terminated
    // with live processes, and a later order that was not ignored would raise this count.
    int signals = env->journal().count("signal");
    struct Later {
        const char* name;
        void (*run)(JobMgr&);
    } later[] = {
        {"Vacate", [](JobMgr& m) { m.vacateOrder(); }},   {"Remove", [](JobMgr& m) { m.removeOrder(); }},
        {"Reject", [](JobMgr& m) {
             string text("again");
             m.rejectOrder(text);
         }},
        {"Flush", [](JobMgr& m) { m.flushOrder(); }},     {"Kill", [](JobMgr& m) { m.killOrder(); }},
        {"Complete", [](JobMgr& m) { m.completeOrder(); }}, {"Suspend", [](JobMgr& m) { m.suspendOrder(); }},
        {"Resume", [](JobMgr& m) { m.resumeOrder(); }},
    };
    for (const Later& l : later) {
        l.run(*mgr);
        // Exactly one line holds for Vacate too: the first vacate was carried out and logged no
        // ignore line, so only the repeated one counts.
        EXPECT_EQ(1, capture->count(std::string("hostA.9.0 ") + l.name +
                                    " order is being ignored, step is already in a terminated state (VACATED)."))
            << l.name << shown();
    }
    // Neither the kill nor the complete order replaces the state that the first order set.
    EXPECT_EQ(Status::STATE_VACATED, state());
    EXPECT_EQ(signals, env->journal().count("signal"));
}

// Goes in through the starter's jobLimitExceeded(), so the split by code is tested as well: 1, 3
// and 5 are soft limits, 0, 2 and 4 are hard ones, and 6 does nothing.
TEST_F(OrdersTest, LimitsRecordSignalOrEndTheStepByTheirCode) {
    struct Row {
        const char* what;
        int code;
        bool processes;
        Status::state_code state;
        // The master and the task have separate columns because SIGXCPU goes to the master only.
        Sigs master, task;
        const char* message;  // null: none
        bool ended;           // cleaned up at once
    } rows[] = {
        {"soft checkpoint time only records", 5, true, Status::STATE_RUNNING, {}, {},
         "Soft checkpoint time limit exceeded. Soft limit 30, Hard limit 40", false},
        {"soft task CPU", 1, true, Status::STATE_RUNNING, {SIGXCPU}, {}, "Soft ", false},
        {"soft wall clock", 3, true, Status::STATE_RUNNING, {SIGXCPU}, {},
         "Soft wall clock limit exceeded. Soft limit 50, Hard limit 100", false},
        {"soft without processes cleans up", 3, false, Status::STATE_RUNNING, {}, {}, "Soft ", true},
        {"hard task CPU", 0, true, Status::STATE_REMOVED, {SIGKILL}, {}, "Hard ", false},
        {"hard wall clock", 2, true, Status::STATE_REMOVED, {SIGKILL}, {},
         "Hard wall clock limit exceeded. Soft limit 50, Hard limit 100", false},
        {"hard checkpoint time", 4, true, Status::STATE_REMOVED, {SIGKILL}, {}, "Hard ", false},
        {"a code outside 0 to 5", 6, true, Status::STATE_RUNNING, {}, {}, nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        makeStep();
        StepVars* vars = mgr->the_step->stepVars();
        // set() takes the hard value before the soft one, so 100, 50 is reported as soft limit 50
        // and hard limit 100.
        vars->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, 100, 50);
        vars->limit(StepVars::CKPT_TIME_LIMIT).set(QvLimit::LIMIT_CKPT_TIME, 40, 30);
        // jobLimitExceeded() has no manager argument and works on the one that the starter holds.
        testStarter().job_mgr = mgr;
        // -1 fills the place of a missing child; the pids are only used when the row has
        // processes.
        pid_t master = r.processes ? child(SP::MASTER_TASK) : -1;
        pid_t task = r.processes ? child(SP::TASK) : -1;
        testStarter().jobLimitExceeded(r.code);
        EXPECT_EQ(r.state, state());
        if (r.processes) {
            EXPECT_EQ(r.master, signalsTo(master));
            EXPECT_EQ(r.task, signalsTo(task));
        }
        if (r.message) {
            EXPECT_EQ(1, capture->count(r.message)) << shown();
        } else {
            EXPECT_EQ(0, capture->count("limit exceeded")) << shown();
        }
        // A soft limit without processes sends the end messages at once, although the state in the
        // record still reads running.
        EXPECT_EQ(r.ended, !enqueued::sent.empty()) << shown();
        EXPECT_EQ(r.ended ? 0 : -1, testStarter().exited);
        // makeStep() does not touch exited, so the 0 from a row that ended its step would
        // otherwise carry over into the next row.
        testStarter().exited = -1;
    }
    // A terminated step ignores both kinds.
    makeStep();
    testStarter().job_mgr = mgr;
    // The child outlives the SIGTERM of the remove, so the step is terminated but not yet ended
    // when the limits come in.
    child(SP::MASTER_TASK);
    mgr->removeOrder();
    int signals = env->journal().count("signal");
    testStarter().jobLimitExceeded(1);
    testStarter().jobLimitExceeded(0);
    EXPECT_EQ(signals, env->journal().count("signal"));
    EXPECT_EQ(1, capture->count("soft task CPU limit has been exceeded but is being ignored because step is already "
                                "in a terminated state (REMOVED).")) << shown();
    EXPECT_EQ(1, capture->count("hard task CPU limit has been exceeded but is being ignored")) << shown();
}

// Sets tasks_started by hand to the values on either side of the change in stepError(): 1 keeps
// the reject, 2 turns it into a vacate.
TEST_F(OrdersTest, AStepErrorAfterTwoStartedTasksIsAVacateAndWithoutProcessesTheStepEnds) {
    for (int started : {1, 2}) {
        SCOPED_TRACE(started);
        makeStep();
        testStarter().exited = -1;
        mgr->status_mgr->tasks_started = started;
        string message("it failed");
        mgr->stepError(message, Status::STATE_REJECTED);
        EXPECT_EQ(started == 2 ? Status::STATE_VACATED : Status::STATE_REJECTED, state());
        EXPECT_EQ(1, capture->count("hostA.9.0 Jop step is being terminated (process count = 0).")) << shown();
        // No process to end: the end chain at once.
        std::vector<std::string> end{"117", std::string("63 ") + Status::stateName(state())};
        // The second message carries the name of the recorded state, so it shows the changed state
        // and not the one passed in: with two started tasks it is "63 VACATED".
        EXPECT_EQ(end, enqueued::sent);
        EXPECT_EQ(0, testStarter().exited);
    }
}

// Covers both ways for a process to end: the master exits with code 3 and the task is killed by
// SIGTERM.
TEST_F(OrdersTest, TheLastExitCancelsTheTimerAndEndsTheStep) {
    for (SP::process_type kind : {SP::MASTER_TASK, SP::TASK}) {
        SCOPED_TRACE(kind);
        makeStep();
        testStarter().exited = -1;
        pid_t pid = child(kind);
        mgr->vacateOrder();
        // The child ignored the vacate's SIGTERM, so the step is still waiting for it and the
        // timer has to be running.
        ASSERT_TRUE(timerArmed());
        ASSERT_TRUE(kind == SP::TASK ? env->killChild(pid, SIGTERM) : env->exitChild(pid, 3));
        // The manager learns of the death only here, because the Env reaps by signal and the test
        // has to ask for it.
        Process::manager->reap();
        std::string line = "Task process (" + std::to_string(pid) + ") exited, process_count=0";
        // The line for a TASK also names its task id, while the master's stops after the process
        // count.
        EXPECT_EQ(1, capture->count(kind == SP::TASK ? line + ", task id=7." : line + ".")) << shown();
        EXPECT_FALSE(timerArmed());
        // Joins the epilog environment into one string. The master's exit code 3 is kept as a wait
        // status, 3 * 256 = 768; the end of a TASK adds nothing, so there the string stays empty.
        std::string exit_codes;
        for (int i = 0; i < mgr->environment->epilog_env.size(); i++)
            exit_codes += std::string(mgr->environment->epilog_env[i].c_str()) + ";";
        // The master's wait status, for the epilogs.
        EXPECT_EQ(kind == SP::MASTER_TASK ? "QUIVR_JOB_STEP_EXIT_CODE=768;" : "", exit_codes);
        std::vector<std::string> end{"117", "63 VACATED"};
        EXPECT_EQ(end, enqueued::sent);
        // The end does not wait for a SIGKILL pass: the last exit alone brings the starter to exit
        // with 0.
        EXPECT_EQ(0, testStarter().exited);
    }
}

// 219 with the signal-first flag: the signal, two minutes on the Env's
// clock during which nothing else is served, then the order.
TEST_F(OrdersTest, ASignalFirstVacateOrKillWaitsTwoMinutesBeforeItsOrder) {
    struct Row {
        int command, kind;
        Status::state_code state;
    } rows[] = {{56, 0, Status::STATE_VACATED}, {53, 2, Status::STATE_REMOVED}, {53, 3, Status::STATE_REMOVED}};
    for (const Row& r : rows) {
        // Gives each row a number of its own in a failure message: 560, 532 and 533.
        SCOPED_TRACE(r.command * 10 + r.kind);
        makeStep();
        testStarter().job_mgr = mgr;
        pid_t master = child(SP::MASTER_TASK);
        StreamPair wire;
        int sig = SIGUSR1, one = 1, command = r.command, kind = r.kind;
        string ignored("hostA.9.0");
        // Written in the order in which serve() reads it: signal, step id, command, kind and the
        // signal-first flag.
        ASSERT_TRUE(wire.client->route(sig) && wire.client->route(ignored) && wire.client->route(command) &&
                    wire.client->route(kind) && wire.client->route(one) && wire.client->endofrecord(TRUE));
        SignalJobInboundTransaction t(*wire.server, nullptr);
        // serve() blocks during its wait, so it runs in a thread of its own while the test looks
        // at the step and then moves the clock.
        std::thread serving([&] { t.do_command(); });
        // Once the sleep is in the journal, the signal has been sent and the order has not yet
        // run, which is the moment that the next checks are about.
        bool slept = env->waitForCalls("sleep", 1, 10000);
        EXPECT_TRUE(slept);
        EXPECT_EQ(Sigs{SIGUSR1}, signalsTo(master));
        EXPECT_EQ(Status::STATE_RUNNING, state()) << "no order during the wait";
        // If no sleep was seen the list may be empty, and front() must not be called on an empty
        // vector.
        if (slept) {
            EXPECT_EQ("120000", env->journal().whats("sleep").front());
        }
        // Outside the test of slept, because the thread must be joined in either case: destroying
        // a std::thread that is still joinable ends the program.
        env->moveClock(120000);
        serving.join();
        ASSERT_TRUE(env->settleTimers());
        EXPECT_EQ(r.state, state());
        // The vectors are compared in order, so SIGUSR1 has to come before the order's own signal.
        // That is SIGTERM for 56 and for 53 with kind 2, and SIGQUIT for 53 with kind 3.
        Sigs expected{SIGUSR1, r.kind == 3 ? SIGQUIT : SIGTERM};
        EXPECT_EQ(expected, signalsTo(master));
    }
}

}  // namespace

// The status manager on a step built in the test: the lifecycle of the
// step's state with the reports it makes (a recorder stands in for the one
// report operation), the exit tables, the shared-start group, the machine
// set without the local machine, and the records in the status file.
#include "status/StatusMgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StarterStatusOutboundTransaction.h"
#include "environment/Environment.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "support/CapturePrinter.h"
#include "support/StreamPair.h"

namespace {
// What the recorder saw: the step's state at each report.
std::vector<int> reports;
// What the recorder hands back to the manager. World's constructor sets it to RC_OK again, so a
// test that wants a failing report has to assign it after building its World.
int report_answer = Starter::RC_OK;
}  // namespace

// Defines the manager's own member here, so the manager's calls to reportStatus() end in the
// recorder. A second definition in the same binary would break the one-definition rule.
int StatusMgr::reportStatus() {
    // The state is read at the moment of the call, so an entry also proves that the record was
    // changed before the report went out. -1 marks a report made while there was no record.
    reports.push_back(statusRec() != nullptr ? (int)statusRec()->state() : -1);
    return report_answer;
}

namespace {

typedef Status S;
typedef TaskInstance T;

// Counts start mails instead of sending them, which lets a test tell one mail from none or from
// two.
class MailRecorder : public JobMgr {
public:
    MailRecorder() : JobMgr(nullptr) {}
    void sendStartupMail() override { mails += 1; }
    int mails = 0;
};

// A step of one node and one task with instances `ids`, whose machine set
// holds `machines` (none: empty), on local machine "hosta".
struct World {
    // The manager is built while the step is still bare: the id, the node and the machines are
    // added in the body afterwards. Whatever the manager finds in the machine set it therefore
    // finds at a later call, not in its constructor.
    explicit World(std::vector<int> ids = {0}, std::vector<const char*> machines = {}, StatusFile* file = nullptr)
        : step(new Step()), mgr(step, file, &job) {
        // The test's own hold on the step, paired with rel_ref under the same label in the
        // destructor.
        step->get_ref("test");
        NetProcess::setLocalMachine(Machine::get_machine("hosta"));
        step->id("hosta.7.0");
        Node* node = new Node();
        Task* task = new Task();
        TaskVars* vars = new TaskVars();
        vars->executable("/bin/program");
        task->taskVars(vars);
        // With an empty `ids` the loop adds nothing, and the step has a task without instances.
        // One lifecycle row depends on this.
        for (int id : ids) task->addTaskInstance(new TaskInstance(id));
        node->addTask(task);
        step->addNode(node);
        for (const char* name : machines) {
            MachineStatusSet::cursor_t c = nullptr;
            // The cursor starts as null for each insertion, and insert_last keeps the order of
            // `machines`. The dereference needs get_machine to return a QvMachine; for another
            // type the cast would give null.
            step->machineStatus().insert_last(*dynamic_cast<QvMachine*>(Machine::get_machine(name)), c);
        }
        // The recorder is shared by all tests in the process. Clearing it last drops entries of
        // the previous World and anything recorded while this one was built.
        reports.clear();
        report_answer = Starter::RC_OK;
    }
    ~World() { step->rel_ref("test"); }

    // Walks the first task of the first node, which is all a World has. The cursor must start as
    // null, and next() ends the walk with null.
    std::vector<TaskInstance*> instances() {
        std::vector<TaskInstance*> all;
        Task* task = step->nodes().first()->tasks().first();
        ContextList<TaskInstance>::cursor_t c = nullptr;
        for (TaskInstance* ti = task->instances().next(c); ti; ti = task->instances().next(c)) all.push_back(ti);
        return all;
    }
    // The index is the position in the list, not the task id: with ids {-1, 1}, instance(0) is the
    // one with id -1. There is no range check.
    TaskInstance* instance(int i) { return instances()[i]; }
    // Goes through statusRec() at each call, so it also works after a test has reset the manager's
    // pointer. The record must exist, since the result is dereferenced.
    Status& rec() { return *mgr.statusRec(); }
    // Writes the record directly and goes round the manager, so preparing a state makes no report
    // and leaves previous_state as it was.
    void at(S::state_code s) { rec().state(s); }
    void tasks(T::state_code s) {
        for (TaskInstance* ti : instances()) ti->state(s);
    }
    // Joins the messages without a separator, so tests can search for a text wherever it was
    // stored. An empty result means that no text was kept.
    std::string messages() {
        std::string all;
        Vector<string>& m = const_cast<Vector<string>&>(rec().messages());
        for (int i = 0; i < m.size(); i++) all += m[i].c_str();
        return all;
    }

    // Members are built in the order of declaration. `mgr` takes the address of `job` and the
    // value of `step`, so it has to stay the last of the three.
    MailRecorder job;
    Step* step;
    StatusMgr mgr;
};

// One row is one fresh World: `before` prepares it, `event` makes the call under test, then the
// record's state is compared with `to`.
struct LifecycleRow {
    const char* name;
    std::vector<int> ids;
    std::function<void(World&)> before;
    std::function<void(World&)> event;
    S::state_code to;
    // The expected reports in order, none if empty. Reports made in `before` count too, so rows
    // that preempt there clear the recorder at the end of `before`.
    std::vector<int> reported;
};

TEST(StatusMgrLifecycle, EveryRowMovesTheStateAndReportsAsTheTableSays) {
    const LifecycleRow rows[] = {
        {"set-up complete reports READY", {0, 1}, [](World&) {}, [](World& w) { w.mgr.setupComplete(); },
         S::STATE_READY, {S::STATE_READY}},
        {"set-up complete reports also without a change", {0}, [](World& w) { w.at(S::STATE_READY); },
         [](World& w) { w.mgr.setupComplete(); }, S::STATE_READY, {S::STATE_READY}},
        {"the last instance starting makes the step RUNNING", {0},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.taskStarted(w.instance(0)); }, S::STATE_RUNNING, {S::STATE_RUNNING}},
        {"one of two starting makes it SOME_RUNNING", {0, 1},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.taskStarted(w.instance(0)); }, S::STATE_SOME_RUNNING, {S::STATE_SOME_RUNNING}},
        {"a start without a change reports nothing", {0, 1},
         [](World& w) { w.at(S::STATE_RUNNING), w.tasks(T::STATE_RUNNING); },
         [](World& w) { w.mgr.taskStarted(w.instance(1)); }, S::STATE_RUNNING, {}},
        {"a step without instances counts as running", {}, [](World& w) { w.at(S::STATE_READY); },
         [](World& w) {
             // This instance belongs to no task of the step, so the manager finds no instance that
             // is not running. The step goes from READY straight to RUNNING and not to
             // SOME_RUNNING.
             TaskInstance loose(3);
             w.mgr.taskStarted(&loose);
         },
         S::STATE_RUNNING, {S::STATE_RUNNING}},
        {"all tasks started together", {0, 1, 2}, [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.allTasksStarted(); }, S::STATE_RUNNING, {S::STATE_RUNNING}},
        {"an MPICH task with an id moving to SOME_RUNNING is not reported", {0, 1},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.mpichTaskStarted(w.instance(0)); }, S::STATE_SOME_RUNNING, {}},
        {"an MPICH instance of task id -1 is always reported", {-1, 1},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.mpichTaskStarted(w.instance(0)); }, S::STATE_SOME_RUNNING, {S::STATE_SOME_RUNNING}},
        {"an MPICH start to RUNNING is reported", {4},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.mpichTaskStarted(w.instance(0)); }, S::STATE_RUNNING, {S::STATE_RUNNING}},
        {"a reset sets completed tasks READY", {0, 1},
         [](World& w) { w.at(S::STATE_RUNNING), w.tasks(T::STATE_COMPLETED); },
         [](World& w) { w.mgr.readyTasks(); }, S::STATE_READY, {S::STATE_READY}},
        {"a mixed reset is SOME_RUNNING", {0, 1},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_COMPLETED), w.instance(0)->state(T::STATE_RUNNING); },
         [](World& w) { w.mgr.readyTasks(); }, S::STATE_SOME_RUNNING, {S::STATE_SOME_RUNNING}},
        {"a reset of a terminated step changes nothing", {0},
         [](World& w) { w.at(S::STATE_REMOVED), w.tasks(T::STATE_COMPLETED); },
         [](World& w) { w.mgr.readyTasks(); }, S::STATE_REMOVED, {}},
        {"an MPICH reset leaves a mixed step alone", {0, 1},
         [](World& w) { w.at(S::STATE_SOME_RUNNING), w.tasks(T::STATE_PENDING), w.instance(0)->state(T::STATE_RUNNING); },
         [](World& w) { w.mgr.readyMpichTasks(); }, S::STATE_SOME_RUNNING, {}},
        {"an MPICH reset of completed tasks is READY", {0, 1},
         [](World& w) { w.at(S::STATE_RUNNING), w.tasks(T::STATE_COMPLETED); },
         [](World& w) { w.mgr.readyMpichTasks(); }, S::STATE_READY, {S::STATE_READY}},
        {"the master task ends the step COMPLETED without a report", {0},
         [](World& w) { w.at(S::STATE_RUNNING), w.tasks(T::STATE_RUNNING); },
         [](World& w) {
             // The process has to be given its wait status with ended() before it is handed to the
             // manager, which takes the exit from it.
             TaskProcess p(StarterProcess::MASTER_TASK, &w.job, w.instance(0));
             p.ended(0, {});
             w.mgr.masterTaskCompleted(&p);
         },
         S::STATE_COMPLETED, {}},
        {"a failed prolog removes the step without a report", {0}, [](World& w) { w.at(S::STATE_PENDING); },
         [](World& w) {
             StarterProcess p(StarterProcess::PROLOG, &w.job);
             // A wait status holds the exit code in its second byte, so 1 << 8 (256) is an exit
             // with code 1. A plain 1 would mean signal 1.
             p.ended(1 << 8, {});
             // No environment is passed here, so a prolog's end must also be handled when there is
             // nowhere to put its exit code.
             w.mgr.prologComplete(&p, nullptr);
         },
         S::STATE_REMOVED, {}},
        {"an order ends the step without a report", {0}, [](World& w) { w.at(S::STATE_RUNNING); },
         [](World& w) { w.mgr.stepTerminated(S::STATE_REMOVED); }, S::STATE_REMOVED, {}},
        {"preempt keeps the old state and reports", {0}, [](World& w) { w.at(S::STATE_RUNNING); },
         [](World& w) { w.mgr.stepPreempt(); }, S::STATE_PREEMPTED, {S::STATE_PREEMPTED}},
        {"preempt of a preempted step does nothing", {0}, [](World& w) { w.at(S::STATE_PREEMPTED); },
         [](World& w) { w.mgr.stepPreempt(); }, S::STATE_PREEMPTED, {}},
        {"while preempted a start goes to previous_state and resume reports it", {0},
         [](World& w) { w.at(S::STATE_READY), w.tasks(T::STATE_READY), w.mgr.stepPreempt(), reports.clear(); },
         [](World& w) {
             // The intermediate state is checked inside the event, because the resume below
             // overwrites it: the start moves previous_state from READY to RUNNING while the
             // record stays PREEMPTED, and the resume then copies RUNNING back.
             w.mgr.taskStarted(w.instance(0));
             EXPECT_EQ(w.rec().state(), S::STATE_PREEMPTED);
             EXPECT_EQ(w.mgr.previous_state, S::STATE_RUNNING);
             EXPECT_TRUE(reports.empty());
             w.mgr.stepUnpreempted();
         },
         S::STATE_RUNNING, {S::STATE_RUNNING}},
        {"while preempted set-up complete answers 0 and sends nothing", {0},
         [](World& w) { w.at(S::STATE_PENDING), w.mgr.stepPreempt(), reports.clear(); },
         [](World& w) {
             // The 0 is the answer for a report held back. The change itself is not lost, as it
             // waits in previous_state for the resume.
             EXPECT_EQ(w.mgr.setupComplete(), 0);
             EXPECT_EQ(w.mgr.previous_state, S::STATE_READY);
         },
         S::STATE_PREEMPTED, {}},
        {"resume of a preempted step that has ended reports nothing", {0},
         [](World& w) { w.at(S::STATE_RUNNING), w.mgr.stepPreempt(), reports.clear(); },
         [](World& w) {
             // Set by hand, as if the step had ended while it was preempted. The resume must put
             // REMOVED in the record but leave the report to the step's completion.
             w.mgr.previous_state = S::STATE_REMOVED;
             w.mgr.stepUnpreempted();
         },
         S::STATE_REMOVED, {}},
        {"stepTerminated while preempted puts the terminal state in place", {0, 1},
         [](World& w) { w.at(S::STATE_RUNNING), w.mgr.stepPreempt(), reports.clear(); },
         [](World& w) { w.mgr.stepTerminated(S::STATE_VACATED); }, S::STATE_VACATED, {}},
        {"stepComplete while preempted reports the previous state", {0},
         [](World& w) { w.at(S::STATE_RUNNING), w.mgr.stepPreempt(), w.mgr.previous_state = S::STATE_COMPLETED,
                        reports.clear(); },
         [](World& w) { w.mgr.stepComplete(); }, S::STATE_COMPLETED, {S::STATE_COMPLETED}},
        {"suspend keeps the old state without a report", {0}, [](World& w) { w.at(S::STATE_RUNNING); },
         [](World& w) { w.mgr.stepSuspended(); }, S::STATE_SUSPENDED, {}},
        {"suspend of a suspended step keeps the first old state", {0},
         [](World& w) { w.at(S::STATE_RUNNING), w.mgr.stepSuspended(); },
         [](World& w) {
             // If the second suspend saved the current state again, previous_state would become
             // SUSPENDED and the resume would leave the step suspended. The expected RUNNING shows
             // that the first saved state survives.
             w.mgr.stepSuspended();
             w.mgr.stepResumed();
         },
         S::STATE_RUNNING, {}},
        {"stepComplete reports the state unchanged", {0}, [](World& w) { w.at(S::STATE_COMPLETED); },
         [](World& w) { w.mgr.stepComplete(); }, S::STATE_COMPLETED, {S::STATE_COMPLETED}},
    };
    for (const LifecycleRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new World for each row, so no state, count or report leaks from one row into the next.
        World w(row.ids);
        row.before(w);
        row.event(w);
        EXPECT_EQ(w.rec().state(), row.to) << S::stateName(w.rec().state());
        EXPECT_EQ(reports, row.reported);
    }
}

// While the step is preempted every change of the lifecycle table goes to
// previous_state: the record stays PREEMPTED and nothing is reported.
TEST(StatusMgrLifecycle, WhilePreemptedEveryChangeGoesToThePreviousState) {
    const struct {
        const char* name;
        std::vector<int> ids;
        std::function<void(World&)> before;
        std::function<void(World&)> event;
        // The state expected in previous_state. The record's own state needs no column, since it
        // must be PREEMPTED after each row.
        S::state_code previous;
    } rows[] = {
        {"set-up complete", {0}, [](World&) {}, [](World& w) { w.mgr.setupComplete(); }, S::STATE_READY},
        {"all tasks started", {0, 1}, [](World& w) { w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.allTasksStarted(); }, S::STATE_RUNNING},
        {"an MPICH start of task id -1", {-1, 1}, [](World& w) { w.tasks(T::STATE_READY); },
         [](World& w) { w.mgr.mpichTaskStarted(w.instance(0)); }, S::STATE_SOME_RUNNING},
        {"a reset", {0, 1}, [](World& w) { w.tasks(T::STATE_COMPLETED); }, [](World& w) { w.mgr.readyTasks(); },
         S::STATE_READY},
        {"an MPICH reset", {0}, [](World& w) { w.tasks(T::STATE_RUNNING); },
         [](World& w) { w.mgr.readyMpichTasks(); }, S::STATE_RUNNING},
        {"the master task's end", {0}, [](World& w) { w.tasks(T::STATE_RUNNING), w.mgr.tasks_started = 1; },
         [](World& w) {
             TaskProcess p(StarterProcess::MASTER_TASK, &w.job, w.instance(0));
             // 3 << 8 is an exit with code 3. The expected state is still COMPLETED: a non-zero
             // exit code of the master task does not turn the end into a removal.
             p.ended(3 << 8, {});
             w.mgr.masterTaskCompleted(&p);
         },
         S::STATE_COMPLETED},
        {"a failed prolog", {0}, [](World&) {},
         [](World& w) {
             StarterProcess p(StarterProcess::PROLOG, &w.job);
             p.ended(1 << 8, {});
             Environment env;
             w.mgr.prologComplete(&p, &env);
         },
         S::STATE_REMOVED},
        {"a suspend", {0}, [](World&) {}, [](World& w) { w.mgr.stepSuspended(); }, S::STATE_SUSPENDED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        World w(row.ids);
        // The starting state is saved by the preempt below. No row expects PENDING in
        // previous_state, so a change that got lost would show up as PENDING.
        w.at(S::STATE_PENDING);
        row.before(w);
        w.mgr.stepPreempt();
        // The preempt itself makes one report. It is checked and cleared here, so the empty list
        // at the end speaks for the event alone.
        ASSERT_EQ(reports, std::vector<int>{S::STATE_PREEMPTED});
        reports.clear();
        row.event(w);
        EXPECT_EQ(w.rec().state(), S::STATE_PREEMPTED);
        EXPECT_EQ(w.mgr.previous_state, row.previous) << S::stateName(w.mgr.previous_state);
        EXPECT_TRUE(reports.empty());
    }
}

TEST(StatusMgrLifecycle, ResumeOnlyFromSuspendedAndItEmptiesTheMessages) {
    World w;
    w.at(S::STATE_RUNNING);
    w.rec().setMessage("earlier\n", S::MSG_ERROR);
    // The step is RUNNING, so this resume must do nothing and the message stays. The same call
    // after a suspend restores the state and also clears the text and its level.
    w.mgr.stepResumed();
    EXPECT_EQ(w.rec().state(), S::STATE_RUNNING);
    EXPECT_EQ(w.messages(), "earlier\n");
    w.mgr.stepSuspended();
    w.mgr.stepResumed();
    EXPECT_EQ(w.rec().state(), S::STATE_RUNNING);
    EXPECT_EQ(w.messages(), "");
    EXPECT_EQ(w.rec().messageLevel(), S::MSG_NONE);
    EXPECT_TRUE(reports.empty());
}

// Five of the six states pass to the instances under the same name. MACHINE_DOWN is the exception
// and leaves them COMPLETED.
TEST(StatusMgrLifecycle, TheTerminalStateGivesEveryInstanceItsTaskState) {
    const struct {
        S::state_code step;
        T::state_code task;
    } rows[] = {{S::STATE_REJECTED, T::STATE_REJECTED}, {S::STATE_REMOVED, T::STATE_REMOVED},
                {S::STATE_MACHINE_DOWN, T::STATE_COMPLETED}, {S::STATE_VACATED, T::STATE_VACATED},
                {S::STATE_CANCELED, T::STATE_CANCELED}, {S::STATE_COMPLETED, T::STATE_COMPLETED}};
    for (const auto& row : rows) {
        World w({0, 1, 2});
        w.at(S::STATE_RUNNING);
        w.tasks(T::STATE_RUNNING);
        string msg("ended by order");
        // This form also stores the text, and at level MSG_ERROR for each state in the table,
        // COMPLETED included.
        w.mgr.stepTerminated(msg, row.step);
        EXPECT_EQ(w.rec().state(), row.step);
        for (TaskInstance* ti : w.instances()) EXPECT_EQ(ti->state(), row.task) << S::stateName(row.step);
        EXPECT_EQ(w.messages(), "ended by order");
        EXPECT_EQ(w.rec().messageLevel(), S::MSG_ERROR);
    }
}

TEST(StatusMgrMachines, ASetWithoutTheLocalMachineGetsItAppendedAndSetUpReportsReady) {
    // The capture has to be in place before the first statusRec() call, because the line searched
    // for below is logged when the local machine is missed.
    CapturedDefault log(D_ALWAYS);
    World w({0}, {"hostb"});
    // The first lookup after hostb was inserted. It doesn't find hosta, appends it and returns
    // that new entry, which brings the set to two machines.
    ASSERT_NE(w.mgr.statusRec(), nullptr);
    EXPECT_EQ(w.step->machineStatus().size(), 2);
    EXPECT_NE(log.log().all().find("do not hold hosta (the first is hostb)"), std::string::npos) << log.log().all();
    EXPECT_EQ(w.mgr.setupComplete(), 0);
    EXPECT_EQ(reports, std::vector<int>{S::STATE_READY});
    // Found again through the name index, logged once.
    w.mgr.status_rec = nullptr;
    // rec() calls statusRec() as well, so both sides must arrive at the same entry after the
    // pointer was reset. The size staying 2 shows that hosta was not appended again.
    EXPECT_EQ(w.mgr.statusRec(), &w.rec());
    EXPECT_EQ(w.step->machineStatus().size(), 2);
}

TEST(StatusMgrMachines, SetUpPassesAFailedReportOn) {
    World w;
    // Assigned after the World is built, since its constructor would put RC_OK back.
    report_answer = Starter::RC_FAIL;
    EXPECT_EQ(w.mgr.setupComplete(), Starter::RC_FAIL);
}

TEST(StatusMgrSharedStart, OneChangeOfAGroupMemberChangesTheWholeGroup) {
    World w({0, 1, 2, 3});
    w.at(S::STATE_READY);
    w.tasks(T::STATE_READY);
    // A PENDING instance is not ready to start. Of the four, three are started, so tasks_started
    // is 3 and the step becomes SOME_RUNNING, not RUNNING.
    w.instance(3)->state(T::STATE_PENDING);
    w.mgr.allTasksStarted();
    EXPECT_EQ(w.mgr.tasks_started, 3);
    EXPECT_EQ(w.rec().state(), S::STATE_SOME_RUNNING);
    // The flag marks the instances that were started by one call, and the manager uses it to find
    // the group again.
    for (int i = 0; i < 3; i++) EXPECT_EQ(w.instance(i)->sharedStart(), 1);
    // Just the middle member is changed. Instances 0 and 2 must follow it to COMPLETED, and the
    // flag is cleared on all three, which dissolves the group. The fourth was never in it and
    // stays PENDING.
    w.mgr.changeTaskState(w.instance(1), T::STATE_COMPLETED);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(w.instance(i)->state(), T::STATE_COMPLETED) << i;
        EXPECT_EQ(w.instance(i)->sharedStart(), 0) << i;
    }
    EXPECT_EQ(w.instance(3)->state(), T::STATE_PENDING);
}

struct ExitRow {
    // A raw wait status: the low seven bits are the signal, 128 marks a core dump and the next
    // byte is the exit code. So 3 << 8 is exit code 3, and 11 | 128 (139) is signal 11 with a core
    // dump.
    int status;
    // True if the manager has already noted a soft limit before the process ends.
    bool soft;
    S::state_code step;
    const char* message;  // "" none
    S::msg_level_code level;
    T::state_code instance;
};

// Signals 9 and 10 end the step without a message. Signal 24 depends on history: after a noted
// soft limit the step is REMOVED silently, otherwise it is COMPLETED with an error text. For 11 |
// 128 the text must name signal 11, so the core bit has to be masked off.
TEST(StatusMgrExits, TheMasterTaskExitTable) {
    const ExitRow rows[] = {
        {0, false, S::STATE_COMPLETED, "exited normally and returned an exit code of 0", S::MSG_INFO, T::STATE_COMPLETED},
        {3 << 8, false, S::STATE_COMPLETED, "exited normally and returned an exit code of 3", S::MSG_INFO,
         T::STATE_COMPLETED},
        {9, false, S::STATE_COMPLETED, "", S::MSG_NONE, T::STATE_COMPLETED},
        {10, false, S::STATE_COMPLETED, "", S::MSG_NONE, T::STATE_COMPLETED},
        {24, true, S::STATE_REMOVED, "", S::MSG_NONE, T::STATE_REMOVED},
        {24, false, S::STATE_COMPLETED, "Soft cpu limit exceeded", S::MSG_ERROR, T::STATE_COMPLETED},
        {25, false, S::STATE_COMPLETED, "Soft file limit exceeded", S::MSG_ERROR, T::STATE_COMPLETED},
        {11 | 128, false, S::STATE_COMPLETED, "terminated with a signal 11", S::MSG_ERROR, T::STATE_COMPLETED},
    };
    for (const ExitRow& row : rows) {
        SCOPED_TRACE(row.status);
        World w({0});
        w.at(S::STATE_RUNNING);
        w.tasks(T::STATE_RUNNING);
        // The instances were set to RUNNING directly and the manager counted no start. With 1 in
        // place, the end of the master task must bring the count to 0.
        w.mgr.tasks_started = 1;
        if (row.soft) {
            string msg("soft limit");
            w.mgr.softLimitExceeded(msg, 1);
            // Removes whatever the soft limit call stored, so the message check below sees just
            // what the exit adds.
            w.rec().clearMessages();
        }
        TaskProcess p(StarterProcess::MASTER_TASK, &w.job, w.instance(0));
        p.ended(row.status, {});
        w.mgr.masterTaskCompleted(&p);
        EXPECT_EQ(w.rec().state(), row.step);
        // The record keeps the whole wait status, not the decoded code: 768 for the row with exit
        // code 3.
        EXPECT_EQ(w.rec().exitStatus(), row.status);
        EXPECT_EQ(w.mgr.tasks_started, 0);
        if (*row.message) {
            EXPECT_NE(w.messages().find(row.message), std::string::npos) << w.messages();
        } else {
            EXPECT_EQ(w.messages(), "");
        }
        if (row.status == 0) {
            // The process was given no command name here, so the program in the message can come
            // from the executable that World put in the task's variables.
            EXPECT_NE(w.messages().find("/bin/program"), std::string::npos);
        }
        EXPECT_EQ(w.rec().messageLevel(), row.level);
        EXPECT_EQ(w.instance(0)->state(), row.instance);
        // The end of the master task is not reported at this point. The final report is made by
        // stepComplete().
        EXPECT_TRUE(reports.empty());
    }
}

// A master task whose instance an order ended already: the exit is only
// accounted, the order's state and message stay.
TEST(StatusMgrExits, TheMasterTaskOfAnEndedStepOnlyAccountsItsExit) {
    World w({0});
    w.at(S::STATE_RUNNING);
    w.tasks(T::STATE_RUNNING);
    w.mgr.tasks_started = 1;
    string msg("removed by order");
    w.mgr.stepTerminated(msg, S::STATE_REMOVED);
    TaskProcess p(StarterProcess::MASTER_TASK, &w.job, w.instance(0));
    // On a running step, signal 11 would store an error text and set COMPLETED. Here the text and
    // REMOVED must stay, while the exit status and the count of started tasks are still brought up
    // to date.
    p.ended(11, {});
    w.mgr.masterTaskCompleted(&p);
    EXPECT_EQ(w.rec().state(), S::STATE_REMOVED);
    EXPECT_EQ(w.instance(0)->state(), T::STATE_REMOVED);
    EXPECT_EQ(w.messages(), "removed by order");
    EXPECT_EQ(w.rec().exitStatus(), 11);
    EXPECT_EQ(w.mgr.tasks_started, 0);
    EXPECT_TRUE(reports.empty());
}

// The rows expect the step to stay RUNNING throughout, even when the instance is REMOVED. Exit
// code 0 gives no text here, whereas the master task's exit 0 does.
TEST(StatusMgrExits, AnotherTaskChangesItsInstanceOnlyAndExitZeroLeavesNoMessage) {
    const ExitRow rows[] = {
        {0, false, S::STATE_RUNNING, "", S::MSG_NONE, T::STATE_COMPLETED},
        {3 << 8, false, S::STATE_RUNNING, "exited normally and returned an exit code of 3", S::MSG_INFO,
         T::STATE_COMPLETED},
        {24, true, S::STATE_RUNNING, "", S::MSG_NONE, T::STATE_REMOVED},
        {11, false, S::STATE_RUNNING, "task-cmd, terminated with a signal 11", S::MSG_ERROR, T::STATE_COMPLETED},
        {9, false, S::STATE_RUNNING, "", S::MSG_NONE, T::STATE_COMPLETED},
        {10, false, S::STATE_RUNNING, "", S::MSG_NONE, T::STATE_COMPLETED},
        {24, false, S::STATE_RUNNING, "Soft cpu limit exceeded", S::MSG_ERROR, T::STATE_COMPLETED},
        {25, true, S::STATE_RUNNING, "Soft file limit exceeded", S::MSG_ERROR, T::STATE_COMPLETED},
    };
    for (const ExitRow& row : rows) {
        SCOPED_TRACE(row.status);
        World w({0, 1});
        w.at(S::STATE_RUNNING);
        w.tasks(T::STATE_RUNNING);
        // The flag matters for signal 24 only: with it the instance is REMOVED without a text.
        // Signal 25 with the same flag still gives its error text and COMPLETED.
        w.mgr.soft_limit_exceeded = row.soft;
        TaskProcess p(StarterProcess::TASK, &w.job, w.instance(1));
        p.task_cmd = "task-cmd";
        p.ended(row.status, {});
        w.mgr.taskCompleted(&p);
        EXPECT_EQ(w.rec().state(), row.step);
        // The step's exit status belongs to the master task, so another task ending with 3 << 8
        // leaves it at 0.
        EXPECT_EQ(w.rec().exitStatus(), 0);
        if (*row.message) {
            EXPECT_NE(w.messages().find(row.message), std::string::npos) << w.messages();
        } else {
            EXPECT_EQ(w.messages(), "");
        }
        EXPECT_EQ(w.instance(1)->state(), row.instance);
        EXPECT_EQ(w.instance(0)->state(), T::STATE_RUNNING);
    }
    // An instance already ended only accounts the exit.
    World w({0});
    // From a running instance, exit code 3 would lead to COMPLETED and an info text. An instance
    // that is REMOVED already must keep its state and add no text.
    w.tasks(T::STATE_REMOVED);
    TaskProcess p(StarterProcess::TASK, &w.job, w.instance(0));
    p.ended(3 << 8, {});
    w.mgr.taskCompleted(&p);
    EXPECT_EQ(w.instance(0)->state(), T::STATE_REMOVED);
    EXPECT_EQ(w.messages(), "");
}

TEST(StatusMgrExits, PrologsByOutcome) {
    const struct {
        const char* name;
        bool ue;
        bool startup_failed;
        bool terminated;
        int status;
        // What the completion call returns: 1 in the success row, where the step stays PENDING and
        // may go on, and 0 in the others.
        int result;
        S::state_code step;
        const char* message;
    } rows[] = {
        {"start-up failure", false, true, false, 0, 0, S::STATE_REMOVED, ""},
        {"signal", false, false, false, 9, 0, S::STATE_REMOVED, "/etc/prolog, terminated with a signal 9"},
        {"user environment signal", true, false, false, 9, 0, S::STATE_REMOVED,
         "/etc/prolog, was terminated by a signal 9"},
        {"exit 1", false, false, false, 1 << 8, 0, S::STATE_REMOVED, "/etc/prolog, exited with an exit status of 1"},
        {"success", false, false, false, 0, 1, S::STATE_PENDING, ""},
        {"step already terminated", true, false, true, 1 << 8, 0, S::STATE_REJECTED, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        World w;
        // In the last row the step has ended before its prolog does, so the failed exit must
        // neither replace REJECTED nor add a message.
        w.at(row.terminated ? S::STATE_REJECTED : S::STATE_PENDING);
        StarterProcess p(row.ue ? StarterProcess::UE_PROLOG : StarterProcess::PROLOG, &w.job);
        p.program = "/etc/prolog";
        p.ended(row.status, {});
        string msg;
        if (row.startup_failed) {
            // Must come before the completion call, which then treats the prolog as one that never
            // ran. The REJECTED returned here is an answer to the caller; the record is set to
            // REMOVED by the completion call.
            EXPECT_EQ(w.mgr.processStartupFailed(&p, msg), S::STATE_REJECTED);
        }
        Environment env;
        int result = row.ue ? w.mgr.uePrologComplete(&p, &env) : w.mgr.prologComplete(&p, &env);
        EXPECT_EQ(result, row.result);
        // The epilogs see the whole wait status of every prolog that ran.
        std::string code = std::string(row.ue ? "QUIVR_USER_PROLOG_EXIT_CODE=" : "QUIVR_PROLOG_EXIT_CODE=") +
                           std::to_string(row.status);
        // A prolog that ran adds exactly one entry, even when the step had ended already. The
        // value is the raw status, so exit code 1 reads QUIVR_PROLOG_EXIT_CODE=256. After a
        // start-up failure there is no status to pass on.
        EXPECT_EQ(env.epilog_env.size(), row.startup_failed ? 0 : 1);
        if (!row.startup_failed) {
            EXPECT_STREQ(env.epilog_env[0].c_str(), code.c_str());
        }
        EXPECT_EQ(w.rec().state(), row.step);
        if (*row.message) {
            EXPECT_NE(w.messages().find(row.message), std::string::npos) << w.messages();
            EXPECT_EQ(w.rec().messageLevel(), S::MSG_ERROR);
        } else {
            EXPECT_EQ(w.messages(), "");
        }
        // After a failed start the mark is STARTUP_FAILURE and no exit status exists, so these
        // fields are checked just for prologs that ran.
        if (!row.startup_failed) {
            EXPECT_EQ(row.ue ? w.mgr.ue_prolog_ran : w.mgr.prolog_ran, StatusMgr::PROGRAM_COMPLETED);
            EXPECT_EQ(row.ue ? w.mgr.ue_prolog_exit_status : w.mgr.prolog_exit_status, row.status);
        }
    }
}

TEST(StatusMgrExits, SoftLimitMessagesGiveTheStepsOwnLimits) {
    const struct {
        int signal;
        StepVars::limit_t which;
        const char* message;
    } rows[] = {
        {24, StepVars::CPU_LIMIT, "Soft cpu limit exceeded. Soft limit 60, Hard limit 120"},
        {25, StepVars::FILE_LIMIT, "Soft file limit exceeded. Soft limit 60, Hard limit 120"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        World w({0});
        // The hard limit comes first and the soft limit second: set(which, 120, 60) must read
        // "Soft limit 60, Hard limit 120". Different values make a swap visible.
        w.step->stepVars()->limit(row.which).set(row.which, 120, 60);
        w.at(S::STATE_RUNNING);
        w.tasks(T::STATE_RUNNING);
        w.mgr.tasks_started = 1;
        TaskProcess p(StarterProcess::MASTER_TASK, &w.job, w.instance(0));
        p.ended(row.signal, {});
        w.mgr.masterTaskCompleted(&p);
        EXPECT_NE(w.messages().find(row.message), std::string::npos) << w.messages();
    }
}

TEST(StatusMgrExits, AFailedStartByKind) {
    const struct {
        StarterProcess::process_type kind;
        // The number of tasks started so far decides the SSHD rows: with 1 the answer is REJECTED,
        // with 2 it is REMOVED, as part of the step is already under way.
        int started;
        S::state_code result;
        T::state_code instance;  // PENDING: untouched
        bool message;
    } rows[] = {
        {StarterProcess::PROLOG, 1, S::STATE_REJECTED, T::STATE_PENDING, false},
        {StarterProcess::UE_PROLOG, 1, S::STATE_REJECTED, T::STATE_PENDING, false},
        {StarterProcess::CHECK_PRIV, 1, S::STATE_REJECTED, T::STATE_PENDING, false},
        {StarterProcess::MASTER_TASK, 1, S::STATE_REJECTED, T::STATE_REJECTED, false},
        {StarterProcess::TASK, 2, S::STATE_REMOVED, T::STATE_REMOVED, false},
        {StarterProcess::SSHD, 1, S::STATE_REJECTED, T::STATE_REJECTED, false},
        {StarterProcess::SSHD, 2, S::STATE_REMOVED, T::STATE_REMOVED, false},
        {StarterProcess::EPILOG, 2, S::STATE_COMPLETED, T::STATE_PENDING, true},
        {StarterProcess::UE_EPILOG, 1, S::STATE_COMPLETED, T::STATE_PENDING, true},
        {(StarterProcess::process_type)42, 1, S::STATE_REJECTED, T::STATE_PENDING, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.kind) + "/" + std::to_string(row.started));
        World w;
        w.mgr.tasks_started = row.started;
        // A TaskProcess is used for each kind, so an instance is always at hand. That prologs,
        // epilogs and the unknown kind 42 leave it PENDING is then the manager's choice by kind.
        TaskProcess p(row.kind, &w.job, w.instance(0));
        string msg("could not start");
        EXPECT_EQ(w.mgr.processStartupFailed(&p, msg), row.result);
        EXPECT_EQ(w.instance(0)->state(), row.instance);
        // The text is stored for the two epilogs alone. For the other kinds the record stays empty
        // although a message was passed in.
        EXPECT_EQ(w.messages(), row.message ? "could not start" : "");
    }
    World w;
    StarterProcess prolog(StarterProcess::PROLOG, &w.job);
    string msg;
    w.mgr.processStartupFailed(&prolog, msg);
    // This mark is what a later prologComplete() goes by when the prolog never ran.
    EXPECT_EQ(w.mgr.prolog_ran, StatusMgr::STARTUP_FAILURE);
}

// A tracker program suppresses the mail even under NOTIFY_ALWAYS. NOTIFY_ERROR sends it just when
// a credential error was noted, and NOTIFY_NEVER not even then.
TEST(StatusMgrExits, TheStartMailOfTheMasterTask) {
    const struct {
        const char* tracker;
        StepVars::notification_t notify;
        bool credential_error;
        int mails;
    } rows[] = {
        {"", StepVars::NOTIFY_ALWAYS, false, 1},   {"", StepVars::NOTIFY_START, false, 1},
        {"", StepVars::NOTIFY_ERROR, false, 0},    {"", StepVars::NOTIFY_ERROR, true, 1},
        {"", StepVars::NOTIFY_NEVER, true, 0},     {"", StepVars::NOTIFY_COMPLETE, false, 0},
        {"/bin/tracker", StepVars::NOTIFY_ALWAYS, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.notify) + row.tracker);
        World w;
        w.at(S::STATE_READY);
        w.step->stepVars()->trackerProgram(row.tracker);
        w.step->stepVars()->notification(row.notify);
        // Has to come before masterRunning(), which decides about the mail at the moment the task
        // starts.
        if (row.credential_error) w.mgr.credentialError("2539-000 no credentials");
        w.mgr.masterRunning(w.instance(0));
        EXPECT_EQ(w.job.mails, row.mails);
        // The step must become RUNNING in each row, whether or not a mail went out.
        EXPECT_EQ(w.rec().state(), S::STATE_RUNNING);
    }
}

// Gives each test a spool directory of its own, so status files of one test can't be found by
// another or by a run at the same time.
class StatusMgrRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a string constant, because mkdtemp puts the final name into it
        // in place.
        char pattern[] = "/tmp/qv_status_mgr_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        spool = pattern;
    }
    void TearDown() override { system(("rm -rf " + spool).c_str()); }
    // The caller owns the returned object. The tests hold it in a unique_ptr declared before the
    // World, so the file outlives the manager that was lent the raw pointer.
    StatusFile* file(StatusFile::open_mode mode) {
        return new StatusFile("hosta.7.0", mode, spool.c_str(), geteuid());
    }
    std::string spool;
};

TEST_F(StatusMgrRecords, RestoreReadsWindowsAndResourceSetsOnlyWhenTheirFlagsAreSet) {
    // The same number serves as the saved flag and as the expected count: one window is written in
    // both rounds, so window_list must hold 0 or 1 entries, just as the flag says.
    for (int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        {
            // The inner block ends the writing World and its file before the same record file is
            // opened again for recovery.
            std::unique_ptr<StatusFile> f(file(StatusFile::FRESH));
            World w({0}, {}, f.get());
            // These calls leave records behind. The prolog's start is not followed by an epilog's
            // end, so run_epilog comes back as 1; the user environment pair is complete, so
            // run_ue_epilog comes back as 0.
            w.mgr.prologProcessingStarted();
            w.mgr.uePrologProcessingStarted();
            string none;
            w.mgr.ueEpilogComplete(none);
            f->save(StatusFile::SWITCH_TABLE, &flags);
            // The window and the resource set list are saved whatever the flag is. If they are
            // missing after the restore with flag 0, it is because the flag was obeyed and not
            // because nothing was stored.
            StatusFile::_adapter_window win = {3, 1};
            f->save(StatusFile::WINDOW, &win);
            string rsets("rset.1");
            f->save(StatusFile::RSET_LIST, &rsets);
            f->save(StatusFile::FREE_RSET, &flags);
        }
        std::unique_ptr<StatusFile> f(file(StatusFile::RECOVER));
        World w({0}, {}, f.get());
        EXPECT_EQ(w.mgr.restore(), 0);
        EXPECT_EQ(w.mgr.run_epilog, 1);
        EXPECT_EQ(w.mgr.run_ue_epilog, 0);
        EXPECT_EQ(w.mgr.unload_switch_table, flags);
        EXPECT_EQ(w.mgr.window_list.size(), flags);
        EXPECT_EQ(w.mgr.free_rsets, flags);
        EXPECT_STREQ(w.mgr.rsetList().c_str(), flags ? "rset.1" : "");
    }
    // No file at all: the first read fails.
    std::unique_ptr<StatusFile> gone(new StatusFile("hosta.8.0", StatusFile::RECOVER, "", geteuid()));
    World w({0}, {}, gone.get());
    // Step hosta.8.0 never had a file written, and restore() must answer 1 for that instead of the
    // 0 it gives after a good read.
    EXPECT_EQ(w.mgr.restore(), 1);
}

TEST_F(StatusMgrRecords, TheFileGoesOnlyOnceTheFinalReportWent) {
    for (int answer : {Starter::RC_FAIL, Starter::RC_OK}) {
        std::unique_ptr<StatusFile> f(file(StatusFile::FRESH));
        World w({0}, {}, f.get());
        // Gives the file a record to hold, as the failing round below expects to find it still on
        // disk.
        w.mgr.rsetAllocated("rset.9");
        // Set after the World's constructor, which resets the answer, and before stepComplete(),
        // which makes the final report.
        report_answer = answer;
        w.at(S::STATE_COMPLETED);
        w.mgr.stepComplete();
        // The file lies under status/ in the spool directory with the step id as its name. It must
        // exist after RC_FAIL and be gone after RC_OK, so a final report that failed doesn't lose
        // the records.
        EXPECT_EQ(access((spool + "/status/hosta.7.0").c_str(), F_OK) == 0, answer != Starter::RC_OK);
    }
}

}  // namespace

namespace {

// The status transaction's body: the step id, the Status the status
// manager keeps in its fast coding, the record ended; then the start
// daemon's acknowledgement is read.
TEST(StatusTransaction, CarriesTheStatusRecordAndReadsTheAcknowledgement) {
    World w({0});
    // Puts the record at READY; the epilog text below adds one message at level MSG_ERROR. These
    // are the values looked for at the far end.
    w.mgr.setupComplete();
    string note("set up");
    w.mgr.epilogComplete(note);
    MailRecorder carrier;
    // The job manager comes with a status manager of its own. It is deleted before the pointer is
    // replaced, as nothing else would free it.
    delete carrier.status_mgr;
    carrier.status_mgr = &w.mgr;

    StreamPair wire;
    // The acknowledgement waits in the socket before the body is sent.
    wire.server->encode();
    int ack = 17;
    ASSERT_TRUE(wire.server->route(ack));
    // Ends the record and sends it off. Test and transaction run in one thread, so without a
    // waiting acknowledgement do_command() would block in its read.
    ASSERT_TRUE(wire.server->endofrecord(TRUE));
    // Turns the server side round to reading, ready for the body that do_command() sends.
    wire.server->decode();

    StarterStatusOutboundTransaction tx(w.step, &carrier);
    // The transaction gets the bare pointer while `wire` keeps the ownership, so `wire` must
    // outlive the transaction's use of it.
    tx.setStream(wire.client.get());
    tx.do_command();
    EXPECT_EQ(tx.ack, 17);

    // The body has no field names, so it must be read in the order it was sent: first the step id,
    // then the status in the same fast coding.
    string id;
    ASSERT_TRUE(wire.server->route(id));
    EXPECT_STREQ(id.c_str(), "hosta.7.0");
    Status got;
    ASSERT_TRUE(got.routeFastPath(*wire.server));
    EXPECT_EQ(got.state(), S::STATE_READY);
    ASSERT_EQ(got.messages().size(), 1);
    EXPECT_EQ(got.messageLevel(), S::MSG_ERROR);
    // The manager is a member of `w` and must not be deleted through the carrier. The pointer is
    // taken back before the carrier goes out of scope.
    carrier.status_mgr = nullptr;
}

}  // namespace

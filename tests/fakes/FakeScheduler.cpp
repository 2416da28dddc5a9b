/*
 * Feeds the steps of announced jobs to a daemon one at a time, using a worker thread that sleeps
 * until the machine is free and a step is waiting. The receiving side decodes announcements into
 * the order and lets reports free the machine; the worker takes the front step, marks it running
 * and sends its start order. Both sides share the order, the running step and the daemon's address
 * under one mutex, which the worker lets go while it talks to the daemon. A step that is refused,
 * rejected or vacated goes to the back.
 */
#include "FakeScheduler.h"

#include <chrono>
#include <vector>

#include "FakeManagers.h"
#include "FakePeer.h"
#include "ObjectWords.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "config/QvMachine.h"
#include "job/Job.h"
#include "job/MachineStatusSet.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "sdo/Element.h"

namespace fakemanagers {

namespace {

// The pause before a step the daemon did not take is offered again, so a
// daemon that refuses is not asked in a busy loop.
const auto RETRY_PAUSE = std::chrono::seconds(1);

// The steps of the job a job-new announcement carries, in job order.
std::vector<FakeScheduler::Waiting> announcedSteps(const qvharness::Received& r) {
    std::vector<FakeScheduler::Waiting> steps;
    qvharness::readWords(r.body, 0, r.version, [&](QvStream& s) {
        s.routeFlag(routeWord(QV_XactSchedd, QV_XactCM, JobNewCmd));
        Element* made = nullptr;
        if (!Element::route_decode(s, made)) return false;
        if (Job* job = dynamic_cast<Job*>(made)) {
            JobStepList::cursor_t cursor = nullptr;
            for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor)) {
                // The step outlives its job: its reference is the scheduler's.
                step->get_ref("FakeScheduler");
                // The deleter gives back the reference taken just above, so the step lives until
                // the last copy of its Waiting is gone.
                steps.push_back({step->id().c_str(),
                                 std::shared_ptr<Step>(step, [](Step* s) { s->rel_ref("FakeScheduler"); })});
            }
        }
        Element::discard(made);
        return true;
    });
    return steps;
}

}  // namespace

FakeScheduler::FakeScheduler(const std::string& address, int daemon_port, const std::string& machine,
                             Journal journal)
    : address(address), machine(machine), daemon_port(daemon_port), journal(std::move(journal)),
      worker([this] { run(); }) {}

FakeScheduler::~FakeScheduler() {
    {
        // The flag is set under the mutex so that the worker cannot check it, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> hold(mtx);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void FakeScheduler::received(const qvharness::Received& r) {
    if (r.malformed) return;
    if (r.code == JobNewCmd) {
        // Decoded before the mutex is taken, so a large job does not hold up the worker.
        std::vector<Waiting> steps = announcedSteps(r);
        std::lock_guard<std::mutex> hold(mtx);
        daemon = r.from;
        order.insert(order.end(), steps.begin(), steps.end());
    } else if (r.code == JobCompletedCmd || r.code == JobRemovedCmd || r.code == JobRejectedCmd ||
               r.code == JobVacatedCmd) {
        std::string step;
        qvharness::WordReader words(r.body);
        if (!words.str(step)) return;
        std::lock_guard<std::mutex> hold(mtx);
        // A report on a step other than the running one changes nothing.
        if (step != running.id) return;
        if (r.code == JobRejectedCmd || r.code == JobVacatedCmd) order.push_back(running);
        running = Waiting();
    } else {
        return;
    }
    wake.notify_all();
}

void FakeScheduler::run() {
    std::unique_lock<std::mutex> hold(mtx);
    for (;;) {
        wake.wait(hold, [this] { return stopping || (running.id.empty() && !order.empty()); });
        if (stopping) return;
        Waiting step = order.front();
        order.pop_front();
        // Marked running before the mutex is released, so a report that arrives while the order is
        // still being answered finds its step.
        running = step;
        std::string to = daemon;
        hold.unlock();
        bool taken = start(to, step);
        hold.lock();
        // If the running step has changed meanwhile, a report has already dealt with this one;
        // queueing it here too would put it in the order twice.
        if (taken || running.id != step.id) continue;
        // Not taken: the machine is free again and the step waits its turn.
        running = Waiting();
        order.push_back(step);
        // Only stopping cuts the pause short; a new announcement does not.
        wake.wait_for(hold, RETRY_PAUSE, [this] { return stopping; });
    }
}

void FakeScheduler::assign(const Waiting& waiting) const {
    Step& step = *waiting.step;
    step.dispatchTime(time(nullptr));
    QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(machine.c_str()));
    // A step offered again holds the machine already: it is not added twice.
    MachineStatusSet::cursor_t at = nullptr;
    if (m != nullptr) step.machineStatus().insert_last(*m, at);
    Task* master = step.masterTask();
    if (master == nullptr) {
        // The node of a step announced without one.
        Node* node = Node::allocate();
        master = Task::allocate();
        master->taskType(Task::MASTER);
        node->addTask(master);
        step.addNode(node);
    }
    // Instances that came with the step are kept; one is added only when there is none to place on
    // the machine.
    if (master->instances().size() == 0) master->addTaskInstance(TaskInstance::allocate());
    // The master task runs on the machine.
    ContextList<TaskInstance>::cursor_t ic = nullptr;
    for (TaskInstance* instance = master->instances().next(ic); instance != nullptr;
         instance = master->instances().next(ic))
        if (instance->machineName().empty()) instance->machineName(machine.c_str());
}

bool FakeScheduler::start(const std::string& to, const Waiting& step) {
    qvharness::FakePeer cm("negotiator", address);
    qvharness::Header header;
    header.origin = QV_XactCM;
    header.destination = QV_XactSchedd;
    assign(step);
    Step* assigned = step.step.get();
    qvharness::Body body;
    body.str(step.id).object(*assigned, header.version, routeWord(QV_XactCM, QV_XactSchedd, JobStartCmd));
    qvharness::Received reply = qvharness::sentOrderEntry(JobStartCmd, header, to);
    // The chain stops at the first failure, and the end of transmission is sent only after an
    // answer was read. The journal line below is written in either case.
    if (cm.connect(to, daemon_port) && cm.send(JobStartCmd, body, header) && cm.readRecord(reply.body))
        cm.sendEndOfTransmission();
    journal(qvharness::fakeManagersJournalLine("start", reply));
    // Only a single word equal to 1 counts as taken; a 0, an empty answer or a longer one does
    // not.
    return reply.body.size() == 1 && reply.body[0] == 1;
}

}  // namespace fakemanagers

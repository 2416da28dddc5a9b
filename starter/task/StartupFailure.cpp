// Both ends of a child's start-up failure report, and what the starter
// makes of it.
#include <errno.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StartupFailureTransactions.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/QvStream.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

// Carries a child's start-up error to the parent starter and applies it there. In the child,
// startupFailure queues an outbound transaction that sends the pid and the text, waits for the
// acknowledgement, and then ends the process. In the parent, serve reads the same two values in
// the same order, acknowledges them and calls childStartupFailure, which finds the process by its
// pid and may put the step in error. The two do_command exchanges must stay in step, since each
// side blocks on what the other sends.
StartupFailureOutboundTransaction::StartupFailureOutboundTransaction(const string& message, JobMgr* mgr)
    : OutboundTransAction(StarterFailureCmd, SockStream), msg(message), job_mgr(mgr) {
    origin = QV_XactStarter;
    destination = QV_XactStarter;
}

// Each failed stage leaves status at zero and logs its own reason. The record must be ended before
// switching to decode, or the parent would not have the full report to answer.
void StartupFailureOutboundTransaction::do_command() {
    const char* step = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Sending startup failure message to parent Starter.\n", step);
    stream->encode();
    int pid = getpid();
    status = stream->route(pid);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send process id to parent Starter, errno=%d.\n", step, errno);
        return;
    }
    status = stream->route(msg);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send startup error message to parent Starter, errno=%d.\n", step, errno);
        return;
    }
    status = stream->endofrecord(TRUE);
    int answer = -1;
    if (status) {
        stream->decode();
        status = receive_ack(answer);
    }
    if (!status)
        dprintfx(D_ALWAYS, "%s Could not receive acknowledgement from parent Starter, errno=%d.\n", step, errno);
}

// Counts down its own _attempts and ignores the argument: from 3, the first two calls give RETRY
// and the third gives DEQUEUE.
OutboundTransAction::ReInitRC_t StartupFailureOutboundTransaction::reInit(int) {
    _attempts -= 1;
    return _attempts > 0 ? RETRY : DEQUEUE;
}

// The base class decides whether serve is called. The flag is cleared first, so that if it is
// still false afterwards the report was refused, and status 0 ends the connection.
void StartupFailureInboundTransaction::do_command() {
    served = false;
    StarterInboundTransaction::do_command();
    if (!served) status = 0;
}

void StartupFailureInboundTransaction::serve() {
    served = true;
    const char* step = Starter::step_id.c_str();
    dprintfx(D_ALWAYS, "%s Receiving startup failure message from child starter.\n", step);
    dprintfx(D_COMMAND, "@@@ StarterFailure %s\n", step);
    stream->decode();
    int pid = -1;
    status = stream->route(pid);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive process id from child Starter, errno=%d.\n", step, errno);
        return;
    }
    string message;
    status = stream->route(message);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive startup error message from child Starter, errno=%d.\n", step, errno);
        return;
    }
    // The rest of the record is consumed before the stream turns round to send the answer.
    status = stream->skiprecord();
    int one = 1;
    if (status) {
        stream->encode();
        status = stream->route(one);
    }
    if (status) status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send acknowledgement child Starter, errno=%d.\n", step, errno);
        return;
    }
    dprintfx(D_FULLDEBUG, "%s Received startup failure message from child starter, pid=%d.\n", step, pid);
    Starter* starter = Starter::theStarter;
    // Reached only after the acknowledgement went out, so a report that could not be answered is
    // not applied to the step.
    if (starter != nullptr && starter->jobMgr() != nullptr) starter->jobMgr()->childStartupFailure(pid, message);
}

// Does not return: callers rely on this and carry on without checks after a failed step. A null
// path is sent on as an empty one.
void JobMgr::startupFailure(string& message, const char* path) {
    const char* label = "virtual void JobMgr::startupFailure(String&, const char*)";
    // The child has one thread and ends below: the report is delivered,
    // with its retries, before queueing returns.
    MachineQueue::setDeliverInCaller(true);
    MachineStreamQueue* queue = new MachineStreamQueue(path != nullptr ? path : "");
    queue->setMachine(NetProcess::localMachine());
    queue->initQueue();
    if (Starter::theStarter != nullptr) Starter::theStarter->cmdStatus(Starter::RC_OK);
    queue->enQueue(new StartupFailureOutboundTransaction(message, this), NetProcess::localMachine());
    queue->rel_ref(label);
    StarterProcess::childExit(255);
}

// A pid that matches no listed process is ignored. The process is marked as failed before the
// status manager is asked for the resulting state, and only STATE_REJECTED or STATE_REMOVED puts
// the step in error here.
void JobMgr::childStartupFailure(int pid, string& message) {
    UiList<StarterProcess>::cursor_t c = nullptr;
    StarterProcess* failed = nullptr;
    for (StarterProcess* p = process_list.next(c); p != nullptr; p = process_list.next(c))
        if (p->startedPid() == pid) {
            failed = p;
            break;
        }
    if (failed == nullptr) return;
    dprintfx(D_ALWAYS, "%s Start-up of %s (%d) failed: %s\n", Starter::step_id.c_str(), failed->name().c_str(), pid,
             message.c_str());
    failed->startup_failed = true;
    Status::state_code state = status_mgr->processStartupFailed(failed, message);
    if (state == Status::STATE_REJECTED || state == Status::STATE_REMOVED) stepError(message, state);
}

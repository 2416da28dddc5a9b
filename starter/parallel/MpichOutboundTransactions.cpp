/*
 * Writes the request records that carry the master's port, the step's end and a task's exit to
 * other daemons. The constructors fix the command, the retry limit and the destination, and
 * do_command then encodes the fields in the order the receiver reads them. A field that fails ends
 * the attempt before the record is closed, with the result left in status. A task's exit also has
 * its own rule for failed attempts, which ends in a retry, a dropped status or an order to remove
 * the step.
 */
#include "MpichOutboundTransactions.h"

#include <errno.h>

#include "JobMgr.h"
#include "Starter.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineQueue.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "util/Dprintf.h"

namespace {
const char* stepId() { return Starter::step_id.c_str(); }

int endRecord(QvStream& stream) {
    dprintfx(D_STREAM, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream.get_fd());
    return stream.endofrecord(TRUE);
}
}  // namespace

// Keeps the caller's pointer, whereas the terminate transaction copies its strings. The pointed-to
// id is read again on each attempt, so it has to outlive the retries.
MpichReadyOutboundTransaction::MpichReadyOutboundTransaction(int master_port, string* step_id)
    : StarterOutboundTransaction(MpichReadyCmd, 4), master_port(master_port), step_id(step_id) {
    destination = QV_XactSchedd;
}

// The step id goes first, then the port. For "hostA.1.0" the body is a length word of 9, three
// words holding the padded text, and the port as the fifth word.
void MpichReadyOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, "%s Sending MpichReadyCmd to schedd.\n", step_id->c_str());
    stream->encode();
    status = stream->route(*step_id);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send step id to schedd, errno=%d.\n", stepId(), errno);
        return;
    }
    status = stream->route(master_port);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send master_port  to schedd, errno=%d.\n", stepId(), errno);
        return;
    }
    status = endRecord(*stream);
}

MpichTerminateStepOutboundTransaction::MpichTerminateStepOutboundTransaction(const string& error_msg,
                                                                             const string& step_id)
    : StarterOutboundTransaction(MpichTerminateStepCmd, 3), error_msg(error_msg), step_id(step_id) {
    destination = QV_XactSchedd;
}

void MpichTerminateStepOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, "%s Sending MpichTerminateStepCmd to schedd.\n", stepId());
    stream->encode();
    status = stream->route(step_id);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send step id to schedd, errno=%d.\n", stepId(), errno);
        return;
    }
    status = stream->route(error_msg);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send error_msg  to schedd, errno=%d.\n", stepId(), errno);
        return;
    }
    // The record's end decides the final status, so a failure to send it counts as a failed
    // attempt even when both fields were encoded.
    status = endRecord(*stream);
}

SendTaskStatusOutboundTransaction::SendTaskStatusOutboundTransaction(int task_id, int task_exit_code,
                                                                     int limit_exceeded)
    : StarterOutboundTransaction(SendTaskStatusCmd, 2), task_id(task_id), task_exit_code(task_exit_code),
      limit_exceeded(limit_exceeded) {
    destination = QV_XactStarter;
}

// Task id, exit status and limit flag have to stay in this order, as
// SendTaskStatusInboundTransaction::serve reads them one by one.
void SendTaskStatusOutboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, "%s Sending SendTaskStatusCmd to master Starter.\n", stepId());
    stream->encode();
    status = stream->route(task_id);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send Task id to Starter, errno=%d.\n", stepId(), errno);
        return;
    }
    status = stream->route(task_exit_code);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send task Exit Status  to Master Starter, errno=%d.\n", stepId(), errno);
        return;
    }
    status = stream->route(limit_exceeded) && endRecord(*stream);
}

// Counts failures itself and ignores the argument. With a limit of 2, the first and second
// failures return RETRY and the third falls through to the final handling.
OutboundTransAction::ReInitRC_t SendTaskStatusOutboundTransaction::reInit(int) {
    retry_count += 1;
    dprintfx(D_ALWAYS, "%s Task Status Outbound transaction failed, retry_count=%d.\n", stepId(), retry_count);
    if (retry_count <= retry_max) return RETRY;
    // The queue is consulted just to describe the destination in the log; a null queue gives an
    // empty path.
    MachineQueue* queue = getQueue();
    bool internet = queue != nullptr && (queue->family() == AfInet || queue->family() == AfInet6);
    string where;
    if (internet) where.sprintf("port %d", queue->port());
    else where.sprintf("path %s", queue != nullptr ? queue->path().c_str() : "");
    dprintfx(D_ALWAYS, "%s Failed to transmit Task Status outbound transaction to %s.\n", stepId(), where.c_str());
    // A zero low byte means a normal exit: 0x100 is exit code 1 and is dropped. A status of 9 is a
    // death by signal, so it goes on to removeOrder.
    if ((task_exit_code & 0xff) == 0) {
        dprintfx(D_ALWAYS, "%s The exit of task %d (status %d) is dropped.\n", stepId(), task_id, task_exit_code);
        return DEQUEUE;
    }
    JobMgr* mgr = Starter::theStarter != nullptr ? Starter::theStarter->jobMgr() : nullptr;
    if (mgr != nullptr) mgr->removeOrder();
    // Takes the transaction off the queue without going through the base handling, and the command
    // status stays RC_OK.
    return DEQUEUE;
}

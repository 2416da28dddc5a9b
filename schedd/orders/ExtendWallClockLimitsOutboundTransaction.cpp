/*
 * Sends one wall-clock limit change to a start daemon as a single record. The constructor copies
 * the values, so the message does not depend on what happens to the step's limits while it waits
 * in a queue. do_command() then writes the step id, the seconds, the hard flag and the soft flag
 * in that fixed order and closes the record.
 */
#include "ExtendWallClockLimitsOutboundTransaction.h"

#include <cerrno>

#include "ScheddStep.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

ExtendWallClockLimitsOutboundTransaction::ExtendWallClockLimitsOutboundTransaction(
    ScheddStep* step, long long sec, int hard, int soft, const string& node)
    : OutboundStepTransAction(JobModifyCmd, SockStream, step, REQUEUE),
      inc_sec(sec),
      inc_hard(hard),
      inc_soft(soft),
      primary_node(node) {
    origin = QV_XactSchedd;
    destination = QV_XactStartd;
    retry_max = 0;
}

// Each send stores its result in status, which the base class can see. The first failure returns
// at once, so the later fields are not written and the record is not closed.
void ExtendWallClockLimitsOutboundTransaction::do_command() {
    // Taken from the ScheddStep itself, without going through ss->step and without a lock here.
    string sid = ss->ssid;
    const char* node = primary_node.c_str();
    dprintfx(D_JOB, "EXTEND_WALLCLOCK_LIMIT: Step %s enqueued to Startd on %s.\n", sid.c_str(), node);
    stream->encode();
    if (!(status = stream->route(sid))) {
        dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send id to %s.  errno = %d.\n", sid.c_str(), node,
                 errno);
        return;
    }
    dprintfx(D_JOB, "EXTEND_WALLCLOCK_LIMIT: inc_sec %lld enqueued to Startd on %s.\n", inc_sec, node);
    if (!(status = stream->route(inc_sec))) {
        dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_sec to %s.  errno = %d.\n", sid.c_str(),
                 node, errno);
        return;
    }
    dprintfx(D_JOB, "EXTEND_WALLCLOCK_LIMIT: inc_hard %d enqueued to Startd on %s.\n", inc_hard, node);
    if (!(status = stream->route(inc_hard))) {
        dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_hard to %s.  errno = %d.\n", sid.c_str(),
                 node, errno);
        return;
    }
    dprintfx(D_JOB, "EXTEND_WALLCLOCK_LIMIT: inc_soft %d enqueued to Startd on %s.\n", inc_soft, node);
    if (!(status = stream->route(inc_soft))) {
        dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_soft to %s.  errno = %d.\n", sid.c_str(),
                 node, errno);
        return;
    }
    // Reached only when all four fields were routed; its result is the final status.
    if (!(status = stream->endofrecord(TRUE)))
        dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Cannot send endofrecord to %s. errno = %d.\n", node, errno);
}

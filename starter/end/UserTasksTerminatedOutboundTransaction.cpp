/*
 * Sends a step id to the start daemon and reads back an integer ack; status is true just when both
 * transfers succeed.
 */
#include "end/UserTasksTerminatedOutboundTransaction.h"

#include <errno.h>

#include "Starter.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

UserTasksTerminatedOutboundTransaction::UserTasksTerminatedOutboundTransaction(const string& step)
    : StarterOutboundTransaction(UserTasksTerminatedTx, 3), step_id(step) {}

void UserTasksTerminatedOutboundTransaction::do_command() {
    // This id serves the log lines; the id sent is the member set by the constructor.
    const char* step = Starter::step_id.c_str();
    dprintfx(D_FULLDEBUG, "%s Sending UserTasksTerminatedTx to startd.\n", step);
    stream->encode();
    status = stream->route(step_id) && stream->endofrecord(TRUE);
    // Without the return the code would wait for an ack to a record that failed.
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send step id to Startd, errno=%d.\n", step, errno);
        return;
    }
    stream->decode();
    int ack = -1;
    status = stream->route(ack) && stream->skiprecord();
    if (!status) dprintfx(D_ALWAYS, "%s Could not receive ack of step id from the Startd, errno=%d.\n", step, errno);
}

/*
 * Passes the stream on to the daemon's arrival code; status is not set here.
 */
#include "JobArrivedInboundTransaction.h"

#include "WmDaemon.h"
#include "util/Dprintf.h"

void JobArrivedInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ JobArrived\n");
    WmDaemon::theWmDaemon->jobArrivedFromSubmit(*stream);
}

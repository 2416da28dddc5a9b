/*
 * Sends this process's pid to the start daemon as a record of one int; status tells only whether
 * the sending worked.
 */
#include "AvailableStarterOutboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

AvailableStarterOutboundTransaction::AvailableStarterOutboundTransaction()
    : StarterOutboundTransaction(AvailableStarterCmd, 3) {}

void AvailableStarterOutboundTransaction::do_command() {
    destination = QV_XactStartd;
    stream->encode();
    int pid = getpid();
    dprintfx(D_ALWAYS, "Sending starter pid %d.\n", pid);
    status = stream->route(pid);
    // Skipped when the pid was not written, so one message covers both failures.
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, " could not send Starter Pid %d, errno=%d.\n", pid, errno);
}

/*
 * Sends the deregister command to a configuration host as a record without a body; no reply is
 * read, so status tells only whether the record could be sent.
 */
#include "config/DeregisterHostTx.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

DeregisterHostTx::DeregisterHostTx(const std::vector<string>& hosts)
    : QvConfigOutboundTx(DeregisterHostCmd, SockStream, hosts) {}

void DeregisterHostTx::do_command() {
    const char* label = "virtual void DeregisterHostTx::do_command()";
    boundAttempt();
    status = stream->endofrecord(TRUE);
    if (status)
        dprintfx((DebugFlags)0x80000, "%s: DeregisterHostTx transaction sent to %s.\n", label, current_name.c_str());
    else
        dprintfx(D_ALWAYS, "%s: Cannot send end of record to %s.\n", label, current_name.c_str());
}

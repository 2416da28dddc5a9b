/*
 * Builds and sends the master's outgoing control orders. The constructors set the route from the
 * master to the receiver, do_command writes the body and leaves the outcome in the status, and
 * reInit answers whether another attempt is made. Parameters are shared by reference count, so one
 * set can serve several queued orders.
 */
#include "RelayTransactions.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/CtlParms.h"
#include "util/Dprintf.h"

RelayedControlCommand::RelayedControlCommand(int code, int to, CtlParms* parms)
    : OutboundTransAction(code, SockStream), ctlparms(parms) {
    origin = QV_XactMaster;
    destination = (QV_RouteDaemon)to;
    if (ctlparms) ctlparms->get_ref("RelayedControlCommand");
}

RelayedControlCommand::~RelayedControlCommand() {
    if (ctlparms) ctlparms->rel_ref("RelayedControlCommand");
}

void RelayedControlCommand::do_command() {
    stream->encode();
    if (ctlparms) {
        // A failed body returns at once with the status zero, so no end of record follows a
        // partial one.
        status = ctlparms->route(*stream);
        if (!status) return;
    }
    status = stream->endofrecord(TRUE);
}

OutboundTransAction::ReInitRC_t RelayedControlCommand::reInit(int) {
    // A dump asked for now is of no use later.
    if (getCommand() == DumplogsCmd || getCommand() == DumplocksCmd) return DEQUEUE;
    return RETRY;
}

// Only the value 1 means on; 2 or -1 would be sent as 0.
BinaryControlCommand::BinaryControlCommand(int code, int to, int on)
    : OutboundTransAction(code, SockStream), _on_off(on == 1 ? 1 : 0) {
    origin = QV_XactMaster;
    destination = (QV_RouteDaemon)to;
}

void BinaryControlCommand::do_command() {
    const char* name = transaction_name(getCommand());
    dprintfx(D_FULLDEBUG, "Turning %s %s.\n", name, _on_off ? "on" : "off");
    stream->encode();
    Element* value = Element::allocate_int(_on_off);
    int sent = value->route(*stream);
    Element::discard(value);
    if (!sent)
        dprintfx(D_ALWAYS, "Error sending control value for %s command\n", name);
    else if (!stream->endofrecord(TRUE))
        dprintfx(D_ALWAYS, "Unable to send endofrecord for %s command\n", name);
    // Any int back counts as delivered.
    int reply = 0;
    status = receive_ack(reply);
}

// Failures one to three take retries_left from 3 to 0 and ask for a retry; the fourth finds 0 and
// drops the order.
OutboundTransAction::ReInitRC_t BinaryControlCommand::reInit(int) {
    if (retries_left > 0) {
        retries_left--;
        return RETRY;
    }
    return DEQUEUE;
}

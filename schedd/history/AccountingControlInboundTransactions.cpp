/*
 * Handles the two requests that switch accounting on or off while the daemon runs. Both go through
 * run(), which reads one element from the stream and passes its value to the subclass's turn().
 * That method logs the request and sets the daemon's matching switch, after which run() sends the
 * reply.
 */
#include "AccountingControlInboundTransactions.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"

void AccountingSwitchInboundTransaction::run(const char* signature, const char* class_name) {
    announce();
    Element* element = nullptr;
    stream->decode();
    status = Element::route_decode(*stream, element);
    if (!status || element == nullptr) {
        status = 0;
        dprintfx(D_ALWAYS, "%s: Error routing control value for %s", signature, class_name);
        return;
    }
    int value = 0;
    // turn() uses the daemon pointer unchecked, so it is tested here. When this condition fails,
    // the switch stays as it was but the reply below is still sent.
    if (element->type() == QV_IntegerType && element->to_int(value) &&
        WmDaemon::theWmDaemon != nullptr)
        turn(value != 0);
    status = send_ack(1);
    Element::discard(element);
}

void ControlAccountingCommand::do_command() {
    run(__PRETTY_FUNCTION__, "ControlAccountingCommand");
}

void ControlAccountingCommand::announce() { dprintfx(D_COMMAND, "@@@ ControlAccounting\n"); }

void ControlAccountingCommand::turn(bool on) {
    dprintfx(D_ALWAYS, on ? "Request received to resume accounting\n"
                          : "Request received to disable accounting\n");
    WmDaemon::theWmDaemon->acctOn(on);
}

void ControlReservationAccountingCommand::do_command() {
    run(__PRETTY_FUNCTION__, "ControlReservationAccountingCommand");
}

void ControlReservationAccountingCommand::turn(bool on) {
    dprintfx(D_ALWAYS, on ? "Request received to resume reservation accounting\n"
                          : "Request received to disable reservation accounting\n");
    WmDaemon::theWmDaemon->acctResOn(on);
}

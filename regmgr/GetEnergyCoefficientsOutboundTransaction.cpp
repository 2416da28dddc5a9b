/*
 * Asks the resource manager for the energy coefficients and passes the answer to the daemon
 * through energyAnswered. The request is just an ended record; the stream then turns to decoding
 * for a flag and, after a 1, the coefficients. Whether the flag could be read is kept in a local
 * variable, so status tells only of the sending.
 */
#include "GetEnergyCoefficientsOutboundTransaction.h"

#include "RegMgrDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "fwork/QvStream.h"
#include "job/QvCoEfficients.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

GetEnergyCoefficientsOutboundTransaction::GetEnergyCoefficientsOutboundTransaction()
    : OutboundTransAction(GetEnergyCoEfficientsCmd, SockStream) {
    origin = QV_XactRegMgr;
    destination = QV_XactResd;
}

void GetEnergyCoefficientsOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void GetEnergyCoefficientsOutboundTransaction::do_command() {
    const char* label = "virtual void GetEnergyCoefficientsOutboundTransaction::do_command()";
    dprintfx(D_FULLDEBUG, "%s: Enter\n", label);
    dprintfx(D_FULLDEBUG, "RegMgr: get coefficients from Resource Manager.\n");
    RegMgrDaemon* daemon = RegMgrDaemon::theRegMgr;
    stream->encode();
    if (!(status = stream->endofrecord(TRUE)))
        dprintfx(D_ALWAYS, "GetEnergyCoefficients: Failed to send endofrecord.\n");
    stream->decode();
    // Starts as neither answer, so the trace line below tells an unread flag from a 0.
    int has_data = -1;
    int read = stream->route(has_data);
    dprintfx(D_FULLDEBUG, "%s: resmgr has energy data = %d\n", label, has_data);
    if (read && has_data == 1) {
        QvCoEfficients* coefficients = new QvCoEfficients();
        if (coefficients->route(*stream)) {
            // From here the object is left to the daemon and not deleted on this path. Its content
            // is then shown through withCoefficients, where the pointer is checked for null.
            daemon->energyAnswered(1, coefficients);
            dprintfx(D_FULLDEBUG, "%s: The energy function is enabled!\n", label);
            dprintfx(D_FULLDEBUG, "%s: dump the data received %p!\n", label, (void*)coefficients);
            daemon->withCoefficients([&](QvCoEfficients* held) {
                dprintfx(D_FULLDEBUG, "%s: get the data %p!\n", label, (void*)held);
                if (held != nullptr) held->displayCoEfficients(true);
            });
        } else {
            Machine* peer = queue != nullptr ? queue->getMachine() : nullptr;
            dprintfx(D_ALWAYS, "ENERGY: Error while receiving node coefficients from %s .\n",
                     peer != nullptr ? peer->getName().c_str() : "");
            // It was not handed over, so it is still owned here.
            delete coefficients;
        }
    } else if (read && has_data == 0) {
        daemon->energyAnswered(0, nullptr);
        dprintfx(D_FULLDEBUG, "%s: The energy function is disabled!\n", label);
    }
    stream->skiprecord();
    dprintfx(D_FULLDEBUG, "Leave %s:\n", label);
}

/*
 * Sends this machine's record to a manager from a buffer filled in the constructor, so later
 * changes to the machine do not reach a transaction already built. The central manager answers
 * with its fair-share interval, which takeFairShareInterval applies to the local settings. If fair
 * share is then on and the daemon's table is waiting, a second transaction is queued to send it.
 * The resource manager variant sends the same buffer and reads nothing back.
 */
#include "SendQvMachineOutboundTransaction.h"

#include <cstdlib>

#include "SendFairShareDataOutboundTransaction.h"
#include "WmDaemon.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"

SendQvMachineOutboundTransaction::SendQvMachineOutboundTransaction(QvMachine* machine,
                                                                   QV_RouteDaemon to)
    : OutboundTransAction(ScheddInfoTransaction, SockStream), qv_machine(machine) {
    origin = QV_XactSchedd;
    destination = to;
    // Starting from a null pointer keeps the free in the destructor valid when coding stops before
    // there is a buffer.
    data.dptr = nullptr;
    data.dsize = 0;
    QvStream buf_stream(&data, XDR_ENCODE);
    // The buffer stream gets this transaction's route flag before the record is routed into it, as
    // the flag has to be in place while the record is coded.
    buf_stream.routeFlag(routeFlag());
    // The tests run in order: a null machine is never routed, and the buffer counts as coded only
    // when closing the stream succeeds as well.
    coded = qv_machine != nullptr && qv_machine->route(buf_stream) && buf_stream.close() == 1;
    if (!coded) dprintfx(D_ALWAYS, "SendQvMachine: Failed to buffer machine context.\n");
}

SendQvMachineOutboundTransaction::~SendQvMachineOutboundTransaction() { free(data.dptr); }

void SendQvMachineOutboundTransaction::do_command() {
    stream->encode();
    status = stream->route(data);
    if (!status) dprintfx(D_ALWAYS, "SendQvMachine: Failed to send machine context to central manager.\n");
    if (status) {
        status = stream->endofrecord(TRUE);
        if (!status)
            dprintfx(D_ALWAYS, "SendQvMachine: Failed to send endofrecord to central manager.\n");
    }
    // The reply is read whether or not the send went through.
    takeFairShareInterval();
}

void SendQvMachineOutboundTransaction::takeFairShareInterval() {
    const char* label = "void SendQvMachineOutboundTransaction::do_command()";
    stream->decode();
    int interval = -1;
    // Without an answer the attempt fails and the fair-share settings stay as they are, even if
    // the record itself went out.
    if (receive_ack(interval) <= 0) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive FAIR_SHARE_INTERVAL value from the CM.\n",
                 label);
        status = 0;
        return;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: FAIR_SHARE_INTERVAL = %d in the CM.\n", label, interval);
    // 0 means fair share is off at the central manager. The return also skips the table at the
    // end, which that manager would not accept.
    if (interval == 0) {
        if (FairShare::isOn()) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Turn off Fair Share Scheduling on this Schedd.\n",
                     label);
            FairShare::setOn(false);
        }
        return;
    }
    // A negative answer did arrive but holds no interval. The local settings are kept, and a
    // waiting table is still sent if fair share is on here.
    if (interval < 0) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive FAIR_SHARE_INTERVAL value from the CM.\n",
                 label);
        if (!FairShare::isOn()) return;
    } else {
        // The interval is taken over before fair share is turned on, so it does not start with the
        // old value. With 24 here and 48 in the answer, 48 is set first.
        if (interval != FairShare::interval()) {
            dprintfx(D_ALWAYS,
                     "FAIRSHARE_WARNING: %s: FAIR_SHARE_INTERVAL has been changed from %d to %d to be "
                     "consistent with the CM.\n",
                     label, FairShare::interval(), interval);
            FairShare::setInterval(interval);
        }
        if (!FairShare::isOn()) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Turn on Fair Share Scheduling on this Schedd.\n",
                     label);
            FairShare::setOn(true);
        }
    }
    // Reached only with fair share on. The mark may date from a time when it was off, as
    // sendAllJobs sets it then; it is cleared when a send succeeds, not here.
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon != nullptr && daemon->globalScheddFairShareHashtable->waitToBeSent())
        daemon->queueNegotiator(
            new SendFairShareDataOutboundTransaction(daemon->globalScheddFairShareHashtable));
}

void SendQvMachineResMgrOutboundTransaction::do_command() {
    stream->encode();
    status = stream->route(data);
    if (!status) {
        dprintfx(D_ALWAYS, "SendQvMachine: Failed to send machine context to resouce manager.\n");
        return;
    }
    status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "SendQvMachine: Failed to send endofrecord to resource manager.\n");
}

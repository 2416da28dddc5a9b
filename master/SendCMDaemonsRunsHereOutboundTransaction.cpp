/*
 * Sends two flags to the central manager as one record, stopping at the first step that fails.
 */
#include "SendCMDaemonsRunsHereOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

SendCMDaemonsRunsHereOutboundTransaction::SendCMDaemonsRunsHereOutboundTransaction(int startd,
                                                                                   int schedd)
    : OutboundTransAction(SendDaemonsRunsHereCmd, SockStream), startd_runs(startd),
      schedd_runs(schedd) {
    origin = QV_XactMaster;
    destination = QV_XactCM;
}

void SendCMDaemonsRunsHereOutboundTransaction::do_command() {
    stream->encode();
    status = stream->route(startd_runs);
    // Returning here leaves status at 0 and the record unended, so the second flag never follows a
    // failed first one.
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot send startd_runs_here to Negotiator\n");
        return;
    }
    status = stream->route(schedd_runs);
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot send schedd_runs_here to Negotiator\n");
        return;
    }
    // The result of ending the record becomes the final status.
    status = stream->endofrecord(TRUE);
}

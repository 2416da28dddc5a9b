#include "SendAllJobsInboundTransaction.h"

#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"

void SendAllJobsInboundTransaction::log_trans_start() {
    // The central manager learns the queued updates before the whole list.
    WmDaemon::theWmDaemon->drainNegotiator();
    InboundCmTransAction::log_trans_start();
}

void SendAllJobsInboundTransaction::do_command() {
    const char* label = "virtual void SendAllJobsInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ SEND_ALL_JOBS from CM\n");
    int count = WmDaemon::theWmDaemon->sendAllJobs(*stream);
    stream->encode();
    int tag = QV_IntegerType;
    status = stream->route(tag) && stream->route(count) && stream->endofrecord(TRUE);
    if (status)
        dprintfx(D_JOB, "%s: %s completed, sent %d jobs.\n", label, transaction_name(SendAllJobsCmd),
                 count);
    else
        dprintfx(D_ALWAYS, "%s: Error encountered routing job list to %s, for transaction %s.\n",
                 label, machine ? machine->getName().c_str() : "unknown",
                 transaction_name(SendAllJobsCmd));
}

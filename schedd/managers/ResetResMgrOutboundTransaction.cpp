/*
 * Asks the resource manager for a job key range and hands the base it answers with to the daemon's
 * JobKeys. The request must be flushed before the stream turns to decoding, since the answer comes
 * back on the same stream.
 */
#include "ResetResMgrOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "fwork/QvStream.h"
#include "job/JobKeys.h"
#include "util/Dprintf.h"

ResetResMgrOutboundTransaction::ResetResMgrOutboundTransaction(JobKeys* k)
    : OutboundTransAction(ScheddResetCmd, SockStream), keys(k) {
    origin = QV_XactSchedd;
    destination = QV_XactResd;
}

void ResetResMgrOutboundTransaction::do_command() {
    const char* label = "virtual void ResetResMgrOutboundTransaction::do_command()";
    Machine* peer = queue ? queue->getMachine() : nullptr;
    string name = peer ? peer->getName() : string("unknown");
    dprintfx(D_JOB, "%s: Sending request for job key range to resource manager daemon on %s.\n",
             label, name.c_str());
    stream->encode();
    status = stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    int base = 0;
    status = receive_ack(base);
    // Zero and negative results are both folded into status 0, and the return keeps the
    // placeholder base of 0 from reaching the keys.
    if (status <= 0) {
        status = 0;
        dprintfx(D_ALWAYS, "%s: Cannot receive job key range from resource manager daemon on %s.\n",
                 label, name.c_str());
        return;
    }
    dprintfx(D_JOB, "%s: Setting job key range to %08x.\n", label, base);
    keys->setJobKeyBase(base);
}

/*
 * Asks for the supercomputer data and reads it in two steps, a count and then a machine, each
 * closed by its own end of record. The reply is built between the two, with a blank machine
 * already in its list. A zero count therefore also yields a list of one, whose machine stays
 * blank.
 */
#include "QueryHxCmdOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const LABEL = RemoteQueryOutboundTransaction::REPLY_LABEL;
const char* const FUNCTION = "QueryHxCmdOutboundTransaction::do_command";
}  // namespace

QueryHxCmdOutboundTransaction::QueryHxCmdOutboundTransaction(QueryParms* parms)
    : RemoteQueryOutboundTransaction(QueryHxCmd, parms, 5, "central manager") {}

ReturnData* QueryHxCmdOutboundTransaction::makeReply() { return newReply<QhxReturnData>(); }

void QueryHxCmdOutboundTransaction::do_command() {
    transaction_rc = 0;
    dprintfx(D_MULTICLUSTER, "(MUSTER)%s: Sending query Halvex request to CM.\n", FUNCTION);
    if (!sendParms(FUNCTION)) return;
    stream->decode();
    int count = 0;
    // A count without its end of record is refused too, since the next read must start at the
    // second record.
    if (!stream->route(count) || !stream->skiprecord()) {
        transaction_rc = -5;
        note(FUNCTION, true, 2539859, "%s2539-859 The %s route from the %s failed. Will retry.\n", header.c_str(),
             "HX machine count", target_word);
        status = 0;
        return;
    }
    QhxReturnData* reply = newReply<QhxReturnData>();
    HxMachine* machine = new HxMachine();
    reply->hx_list.append(machine, LABEL);
    dprintfx(D_MULTICLUSTER, "number of hx machine objects: %d.\n", count);
    if (count == 0) {
        // A zero count is still followed by a record, an empty one, which is read past here.
        status = stream->skiprecord();
        transaction_rc = -6;
        reply->messages(string("no hx data returned"));
        sendReply(reply, false);
        reply->rel_ref(LABEL);
        return;
    }
    // Decoding starts from the machine already listed in the reply, so the data lands there and
    // nothing needs appending afterwards.
    Element* into = machine;
    if (!Element::route_decode(*stream, into)) {
        transaction_rc = -5;
        note(FUNCTION, true, 2539859, "%s2539-859 The %s route from the %s failed. Will retry.\n", header.c_str(),
             "HX", target_word);
        // The reply is dropped unsent; the next attempt builds its own.
        reply->rel_ref(LABEL);
        status = 0;
        return;
    }
    status = stream->skiprecord();
    sendReply(reply);
    reply->rel_ref(LABEL);
}

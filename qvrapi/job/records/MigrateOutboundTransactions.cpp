/*
 * Sends a migrate order or a migrate update as one record and limits how often it is tried. Both
 * transactions hold a reference on their object from constructor to destructor. do_command leaves
 * the stream's result in status, and reInit chooses between another try and taking the transaction
 * off the queue. Giving up on an order also tells its parms, while giving up on an update is just
 * logged.
 */
#include "job/MigrateOutboundTransactions.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "util/Dprintf.h"

namespace {
// The same label goes to get_ref and rel_ref, so the two can be paired in a reference trace.
const char* const ORDER_REF = "MigrateOrderOutboundTransaction";
const char* const UPDATE_REF = "MigrateUpdateOutboundTransaction";

// The object and the end of its record; the stream's result (0 on failure).
int sendRecord(QvStream& stream, Element* element) {
    stream.encode();
    int ok = stream.route(element);
    // The record is ended after a complete object; if the object fails, its 0 is returned as it
    // is.
    if (ok) ok = stream.endofrecord(TRUE);
    return ok;
}
}  // namespace

MigrateOrderOutboundTransaction::MigrateOrderOutboundTransaction(MigrateParms* p, QV_RouteDaemon from,
                                                                 QV_RouteDaemon to, int retry_limit)
    : OutboundTransAction(MigrateOrderCmd, SockStream), parms(p), retry_max(retry_limit) {
    origin = from;
    destination = to;
    parms->get_ref(ORDER_REF);
}

MigrateOrderOutboundTransaction::~MigrateOrderOutboundTransaction() { parms->rel_ref(ORDER_REF); }

void MigrateOrderOutboundTransaction::do_command() {
    if (!(status = sendRecord(*stream, parms)))
        dprintfx(D_ALWAYS, "%s Cannot send the migrate order.\n", parms->step_id.c_str());
}

OutboundTransAction::ReInitRC_t MigrateOrderOutboundTransaction::reInit(int) {
    // With a limit of 3, the first three calls ask for a retry and the fourth gives up with
    // retry_count at 4.
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "%s The migrate order was tried %d times. Giving up.\n", parms->step_id.c_str(),
             retry_count);
    // Called while this transaction's reference still keeps parms alive.
    parms->migrateOrderFailure();
    return DEQUEUE;
}

MigrateUpdateOutboundTransaction::MigrateUpdateOutboundTransaction(MigrateUpdateData* u, QV_RouteDaemon from,
                                                                   QV_RouteDaemon to, int retry_limit)
    : OutboundTransAction(MigrateUpdateCmd, SockStream), update(u), retry_max(retry_limit) {
    origin = from;
    destination = to;
    update->get_ref(UPDATE_REF);
}

MigrateUpdateOutboundTransaction::~MigrateUpdateOutboundTransaction() { update->rel_ref(UPDATE_REF); }

void MigrateUpdateOutboundTransaction::do_command() {
    if (!(status = sendRecord(*stream, update)))
        dprintfx(D_ALWAYS, "%s Cannot send the migrate update %s.\n", update->step_id.c_str(), update->eventName());
}

OutboundTransAction::ReInitRC_t MigrateUpdateOutboundTransaction::reInit(int) {
    // Same counting as for the order, but no hook follows, so the message below is the trace left
    // here of a lost update.
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "%s The migrate update %s was tried %d times. Giving up.\n", update->step_id.c_str(),
             update->eventName(), retry_count);
    return DEQUEUE;
}

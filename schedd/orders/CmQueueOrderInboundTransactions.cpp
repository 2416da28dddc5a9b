/*
 * Carries out four small orders that arrive on a stream, one do_command() for each. The orders
 * with arguments read them before they touch anything in the daemon, and an argument that cannot
 * be read ends the order with a log line. What they act on is reached through
 * WmDaemon::theWmDaemon: the two negotiator queues, the shared fair-share table and the steps. The
 * table and the steps are changed only between their own lock and unlock calls, and both of those
 * calls carry the same label.
 */
#include "CmQueueOrderInboundTransactions.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "sdo/QvSpecification.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"
#include "util/EnumName.h"
#include "util/FairShareHashtable.h"
#include "util/PeerText.h"

namespace {

// Gives the log lines a text when the transaction has no Machine, so that a %s is not handed a
// null pointer.
const char* senderName(Machine* m) { return m != nullptr ? m->getName().c_str() : "unknown"; }

}  // namespace

void EnableNegotiatorQueueInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ EnableNegotiatorQueue\n");
    // A failed acknowledgement is only logged; the queues below are unblocked either way.
    if (!send_ack(1))
        dprintfx(D_ALWAYS, "%s: Failed to send acknowledgement to %s.\n", dprintf_command(), senderName(machine));
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    Machine* cm = daemon->centralManager();
    // Each queue has its own test, so a missing one does not keep the other from being unblocked.
    if (daemon->negotiatorQueue() != nullptr) daemon->negotiatorQueue()->unBlockQueue(cm);
    if (daemon->negotiator_job_update_queue != nullptr) daemon->negotiator_job_update_queue->unBlockQueue(cm);
}

const char* FairShareOrderInboundTransaction::orderName(int order) {
    static const char* const names[] = {"FAIR_SHARE_CLEAR", "FAIR_SHARE_RESTORE"};
    return enumName(names, order);
}

bool FairShareOrderInboundTransaction::restoreTable() {
    const char* label = "FairShareOrderInboundTransaction";
    int id = 0;
    Element* elem = nullptr;
    string name;
    // The order of the tests matters: the id must arrive and match before an element is decoded,
    // and the type is asked only of an element that was decoded.
    bool ok = stream->route(id) && id == QV_VarFairShareHashtableName &&
              Element::route_decode(*stream, elem) && elem->type() == QV_StringType;
    if (ok) elem->to_string(name);
    // Reached on success and on failure alike, so the text has to be copied into name before this
    // point.
    Element::discard(elem);
    if (!ok) {
        dprintfx(D_ALWAYS | D_CATALOG, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
                 specification_name(QV_VarFairShareHashtableName), (long)QV_VarFairShareHashtableName, label);
        return false;
    }
    dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), "table_name",
             (long)QV_VarFairShareHashtableName, label);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Received restore_table name %s from the CM. rc = %d.\n", label,
             name.c_str(), 1);
    // The table is read into an object of its own before the daemon's table is locked. A transfer
    // that breaks off costs only this object, and a slow sender does not keep the lock busy.
    FairShareHashtable* received = new FairShareHashtable(name.c_str());
    if (!received->route(*stream)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Cannot receive fair share table %s from the CM.\n", label,
                 name.c_str());
        delete received;
        return false;
    }
    FairShareHashtable* table = WmDaemon::theWmDaemon->globalScheddFairShareHashtable;
    // Clearing and adding share one lock, so another holder of the lock cannot find the table
    // empty between the two.
    table->lock(label);
    table->do_clear(label, true);
    table->do_add(received, label);
    table->unlock(label);
    delete received;
    return true;
}

void FairShareOrderInboundTransaction::do_command() {
    const char* label = "FairShareOrderInboundTransaction";
    if (!stream->route(fair_share_order)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Cannot receive fair_share_order from the CM.\n", label);
        send_ack(-1);
        return;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Received order %s from the CM.\n", label, orderName(fair_share_order));
    dprintfx(D_COMMAND, "@@@ FairShareOrderCmd fairshare %s\n", orderName(fair_share_order));
    // 0 reports success; a failed restore turns it into -1.
    int ack = 0;
    if (fair_share_order == FAIR_SHARE_RESTORE) {
        // A table that does not arrive whole leaves ours as it was, and
        // the central manager is told so.
        if (!restoreTable()) ack = -1;
    } else if (fair_share_order == FAIR_SHARE_CLEAR) {
        FairShareHashtable* table = WmDaemon::theWmDaemon->globalScheddFairShareHashtable;
        table->lock(label);
        table->do_clear(label, true);
        table->unlock(label);
    }
    if (!send_ack(ack))
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Error sending ack(%d) to central manager.\n", label, ack);
}

void BarrierInboundTransaction::do_command() {
    const char* label = "BarrierInboundTransaction";
    string sid;
    if (!stream->route(sid)) {
        dprintfx(D_ALWAYS, "BARRIER: Cannot receive step id from %s.\n", senderName(machine));
        return;
    }
    dprintfx(D_COMMAND, "BARRIER: %s is ready to barrier removal for step %s.\n", senderName(machine), peerText(sid).c_str());
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // A step that is found comes with a reference under this label, given back by rel_stepRef() at
    // the end; the early return has none to give back.
    ScheddStep* ss = daemon->findStep(sid, label);
    if (ss == nullptr) return;
    ss->Lock(label);
    WmStep* step = ss->step;
    QvMachine* sender = dynamic_cast<QvMachine*>(machine);
    // The cast gives null for a missing machine as well as for one that is not a QvMachine, and
    // statusOf() is then not called.
    if (sender == nullptr || ss->statusOf(sender) == nullptr) {
        // Only the step's own machines may open its barrier.
        dprintfx(D_ALWAYS, "BARRIER: %s is not a machine of step %s. The report is not counted.\n",
                 senderName(machine), peerText(sid).c_str());
    } else {
        // A negative count means that no round is under way, so this report starts one and is
        // itself counted. With 3 machines the count goes from -1 to 2, then 1, then 0, and the
        // third report opens the barrier; with 1 machine the first report gives 0 at once.
        step->barrier_count = step->barrier_count < 0 ? ss->machineCount() - 1 : step->barrier_count - 1;
        if (step->barrier_count == 0) {
            // Back to negative, so that the next report starts a new round.
            step->barrier_count = -1;
            // Sent with the lock still held: the machine list it reads is
            // guarded by it.
            daemon->sendRemoveBarrier(step);
            dprintfx(D_COMMAND, "BARRIER: The barrier is open. Sent remove barrier for step %s.\n", peerText(sid).c_str());
        }
    }
    // The lock goes before the reference, since ss must not be used once its reference is given
    // back.
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

void ClearJobQueueKeyInboundTransaction::do_command() {
    int key = 0;
    // route() serves both directions, so the stream is set to reading first.
    stream->decode();
    if (!stream->route(key)) {
        dprintfx(D_ALWAYS, "%s: Error receiving jobqueue_key.\n", dprintf_command());
        return;
    }
    dprintfx(D_COMMAND, "@@@ ClearJobQueueKeyCmd key %d\n", key);
    dprintfx(D_MULTICLUSTER,
             "%s: ClearJobQueueKey is no longer necessary, but this inbound transaction was processed "
             "successfully.\n",
             dprintf_command());
}

/*
 * Sends a fair-share table to the central manager and acts on the answer when the transaction is
 * destroyed. do_command routes the name and the table, ends the record and stores the answer in
 * return_code, which is the only link to the destructor. The destructor adjusts the local
 * fair-share settings and then either updates the daemon's own table or deletes a table handed
 * over for this send. The static counter follows construction and destruction and is used for
 * logging.
 */
#include "SendFairShareDataOutboundTransaction.h"

#include "WmDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "sdo/QvSpecification.h"
#include "util/Dprintf.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"

// Atomic, so that no count is lost when transactions are built and destroyed on different threads.
std::atomic<int> SendFairShareDataOutboundTransaction::cur_total_transactions{0};

namespace {

const char* const LABEL = "SendFairShareDataOutboundTransaction";

// The table's name as its entry: the id, then a string element.
int routeTableName(QvStream& stream, FairShareHashtable* table) {
    int id = QV_VarFairShareHashtableName;
    Element* name = Element::allocate_string(table->fshName());
    int ok = stream.route(id) && name->route(stream);
    // The temporary element is given back before the result is looked at, so neither outcome leaks
    // it.
    name->deallocate();
    if (ok)
        dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(),
                 specification_name(QV_VarFairShareHashtableName),
                 (long)QV_VarFairShareHashtableName, LABEL);
    else
        dprintfx(D_ALWAYS | D_CATALOG, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                 dprintf_command(), specification_name(QV_VarFairShareHashtableName),
                 (long)QV_VarFairShareHashtableName, LABEL);
    return ok;
}

}  // namespace

SendFairShareDataOutboundTransaction::SendFairShareDataOutboundTransaction(FairShareHashtable* table)
    : OutboundTransAction(SendFairShareDataCmd, SockStream), waitToBeSentFairShareHashtable(table) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    // The result of the increment is kept for the log, because a second read could already include
    // another transaction.
    int now = ++cur_total_transactions;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: SendFairShareDataOutboundTransaction::cur_total_transactions = %d\n",
             now);
}

void SendFairShareDataOutboundTransaction::do_command() {
    FairShareHashtable* table = waitToBeSentFairShareHashtable;
    // Reset at the start of each attempt, so that an attempt that breaks off leaves -1 and the
    // destructor reports a failure instead of using an older answer.
    return_code = -1;
    if (table == nullptr) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: waitToBeSentFairShareHashtable==NULL. No data to send.\n",
                 LABEL);
        return;
    }
    const char* name = table->fshName().c_str();
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Sending FairShareData objects in %s to CM.\n", LABEL, name);
    stream->encode();
    // The table is routed only after its name went through, and status keeps the combined result.
    if (!(status = routeTableName(*stream, table) && table->route(*stream))) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send FairShareData objects in %s to CM.\n",
                 LABEL, name);
        return;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Send endofrecord\n", LABEL);
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send endofrecord to CM.\n", LABEL);
        return;
    }
    // The stream turns to reading only after the record was ended, since the answer belongs to the
    // complete request.
    stream->decode();
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: receive acknowledgement from CM\n", LABEL);
    int rc = -1;
    // Two values matter here: the result of receive_ack tells whether an answer arrived, and rc is
    // the answer itself. A missing answer makes the whole attempt fail even though the data was
    // written.
    if (receive_ack(rc) <= 0) {
        status = 0;
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive acknowledgement from CM.\n", LABEL);
        return;
    }
    return_code = rc;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: return_code from CM = %d\n", LABEL, return_code);
}

SendFairShareDataOutboundTransaction::~SendFairShareDataOutboundTransaction() {
    int now = --cur_total_transactions;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: SendFairShareDataOutboundTransaction::cur_total_transactions = %d\n",
             now);
    FairShareHashtable* table = waitToBeSentFairShareHashtable;
    if (table == nullptr) return;
    const char* name = table->fshName().c_str();
    if (return_code > 0) {
        dprintfx(D_FAIRSHARE, "FAIRSHARE: Data in %s has been sent successfully to the CM.\n", name);
        // With 24 here and 48 in the answer, the warning shows 24 to 48 and the interval becomes
        // 48. The message must come before setInterval, because it reads the old value.
        if (return_code != FairShare::interval()) {
            dprintfx(D_ALWAYS,
                     "FAIRSHARE_WARNING: FAIR_SHARE_INTERVAL has been changed from %d to %d to be "
                     "consistent with the CM.\n",
                     FairShare::interval(), return_code);
            FairShare::setInterval(return_code);
        }
    } else if (return_code == 0) {
        dprintfx(D_ALWAYS,
                 "FAIRSHARE_WARNING: Data in %s hasn't been accepted by the CM because Fair Share "
                 "Scheduling is turned off in the CM. Turn off Fair Share Scheduling on this "
                 "Schedd.\n",
                 name);
        FairShare::setOn(false);
    } else {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: Failed to send data in %s to the CM.\n", name);
    }
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // The pointer decides ownership: the daemon's shared table stays alive whatever the answer
    // was, and another table ends with this transaction.
    if (daemon != nullptr && table == daemon->globalScheddFairShareHashtable) {
        // After 0 or a failure the mark is left as it was, so a table still waiting can be sent by
        // a later transaction.
        if (return_code > 0) {
            table->waitToBeSent(false);
            dprintfx(D_FAIRSHARE, "FAIRSHARE: wait_to_be_sent is set to %s in %s\n", "false", name);
        }
    } else {
        delete table;
    }
}

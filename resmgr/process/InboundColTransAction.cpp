/*
 * Ties an inbound transaction to its sending machine: log_trans_start marks that machine's record
 * active, and commandFilter refuses a transaction that has none.
 */
#include "InboundColTransAction.h"

#include "ResMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"

void InboundColTransAction::log_trans_start() {
    const char* label = "virtual void InboundColTransAction::log_trans_start()";
    InboundTransAction::log_trans_start();
    if (machine == nullptr) return;
    // A RemoteScheddResetCmd leaves the sender's flags as they were.
    if (routeCode(routeFlag()) == RemoteScheddResetCmd) return;
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(machine);
    if (record == nullptr) return;
    record->lockMachine(label);
    record->setResdFlags(RESD_ACTIVE);
    record->unlockMachine(label);
}

int InboundColTransAction::commandFilter() {
    if (machine != nullptr) return 0;
    dprintfx(D_ALWAYS,
             "InboundColTransAction: transaction %d arrived without a sending machine; it is "
             "refused.\n",
             routeCode(routeFlag()));
    // The zero status marks the transaction failed, besides the nonzero return that refuses it.
    status = 0;
    return 1;
}

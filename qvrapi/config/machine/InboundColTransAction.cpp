/*
 * Refuses inbound transactions that have no sending machine, and passes the start of the others on
 * to the machine's record.
 */
#include "config/InboundColTransAction.h"

#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"

void InboundColTransAction::log_trans_start() {
    InboundTransAction::log_trans_start();
    if (machine == nullptr) return;
    // This command is still logged by the base class, but does not reach collectorStart.
    if (routeCode(routeFlag()) == RemoteScheddResetCmd) return;
    QvMachine* record = dynamic_cast<QvMachine*>(machine);
    if (record != nullptr) record->collectorStart();
}

// Returns 1 to refuse the transaction and 0 to let it through.
int InboundColTransAction::commandFilter() {
    if (machine != nullptr) return 0;
    dprintfx(D_ALWAYS,
             "InboundColTransAction: transaction %d arrived without a sending machine; it is "
             "refused.\n",
             routeCode(routeFlag()));
    status = 0;
    return 1;
}

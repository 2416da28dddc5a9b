/*
 * Checks who sent a transaction before its body runs, and answers the ping. commandFilter holds
 * the local sender classes to this machine. do_command then asks the one Starter about user
 * senders, refusing them when there is none, and calls serve last.
 */
#include "StarterInboundTransactions.h"

#include "Starter.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/SenderFilters.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"

int StarterInboundTransaction::commandFilter() {
    if (sender == FROM_LOCAL_DAEMON || sender == FROM_LOCAL_OWNER) return ownMachineOnly(machine);
    return 0;
}

void StarterInboundTransaction::do_command() {
    // Set before the owner check, so a refused sender also leaves status at 1.
    status = 1;
    if (sender == FROM_OWNER || sender == FROM_LOCAL_OWNER) {
        Starter* starter = Starter::theStarter;
        if (starter == nullptr || !starter->fromOwnerOrDaemon(*stream)) {
            dprintfx(D_ALWAYS, "%s Transaction %s from uid %d refused: not the step's owner.\n",
                     Starter::step_id.c_str(), transaction_name(routeCode(routeFlag())),
                     (int)stream->peerUid());
            return;
        }
    }
    serve();
}

void PingInboundTransaction::serve() {
    dprintfx(D_COMMAND, "@@@ Ping\n");
    stream->encode();
    int one = 1;
    status = stream->route(one);
    if (status) status = stream->endofrecord(TRUE);
}

void pending(int code) {
    string what;
    what.sprintf("the starter's %s transaction", transaction_name(code));
    notImplemented(what.c_str());
}

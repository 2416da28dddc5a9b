// The step's reports of a migration.
#include "ScheddMigrateOrderOutboundTransaction.h"
#include "ScheddMigrateParms.h"
#include "WmStep.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/RouteDaemon.h"
#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateUpdateData.h"
#include "util/Dprintf.h"

// Reports the end of this step's migration, with the return code, status and messages kept in the
// step. The central manager gets it through the negotiator queue, the API side at the stored
// command machine and port; another destination is logged and dropped.
void WmStep::sendMigrateEnd(QV_RouteDaemon dest) {
    static const char* const fn = "void WmStep::sendMigrateEnd(QV_RouteDaemon)";
    if (dest != QV_XactCM && dest != QV_XactAPI) {
        dprintfx(D_ALWAYS, "%s The specified destination daemon (%s) is not valid\n", fn, route_daemon_name(dest));
        return;
    }
    // A port of -1 leaves no one to answer, so the API report ends here without a log line. The
    // central manager's report does not depend on the port.
    if (dest == QV_XactAPI && _migrate_cmd_port == -1) return;
    MigrateUpdateData* update = new MigrateUpdateData();
    // The function holds its own reference while it fills and hands over the update, and drops it
    // at the end whichever branch ran.
    update->get_ref(fn);
    update->step_id = id();
    update->event(MigrateUpdateData::MIGRATE_END);
    update->return_code = _migrate_return_code;
    update->migrate_status = _migrate_status;
    update->message = _migrate_messages;
    update->sendingProcess(MigrateUpdateData::UPDATE_FROM_SCHEDD);
    if (dest == QV_XactCM)
        QvNetProcess::theQvNetProcess->queueNegotiator(
            new MigrateUpdateOutboundTransaction(update, QV_XactSchedd, dest, MIGRATE_RETRY_LIMIT));
    else
        sendMigrateResult(update, _migrate_cmd_machine, _migrate_cmd_port,
                          "%s Unable to send migrate failure transaction to host %s, machine object not found.\n");
    update->rel_ref(fn);
}

// Stubs, to be built.
void WmStep::removeMigrateData() {}
void WmStep::sendMigrateAbort(QvMachine*, QV_RouteDaemon) {}
void WmStep::sendMigrateResume() {}
void WmStep::handleStsnMigrateComplete(ScheddStep*) {}
void WmStep::handleMigrateResume(ScheddStep*) {}
void WmStep::moveMasterMachineToFront() {}

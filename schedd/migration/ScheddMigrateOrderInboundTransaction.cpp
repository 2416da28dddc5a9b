#include "ScheddMigrateOrderInboundTransaction.h"

#include "ScheddMigrateOrderOutboundTransaction.h"
#include "ScheddMigrateParms.h"
#include "ScheddStep.h"
#include "UnverifiedClaims.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/MigrateUpdateData.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const LABEL = "ScheddMigrateOrder";

}  // namespace

string ScheddMigrateOrderInboundTransaction::stepOwner(Step* step) { return WmDaemon::jobOwner(step->job()); }

string ScheddMigrateOrderInboundTransaction::checkOrder(ScheddStep* ss, ScheddMigrateParms* parms) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    const char* cmd = dprintf_command();
    string error;
    if (step->stepVars()->checkpoint() == StepVars::CHECKPOINT_NO) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 15,
                     "%1$s: 2512-840 Request to checkpoint or migrate job step %2$s is ignored because "
                     "checkpointing is not enabled for the job step.\n",
                     cmd, sid);
        return error;
    }
    if (step->ckptCmdPort() != -1 || step->ckptInProgress() != 0 || step->migrateCmdPort() != -1 ||
        step->migrationInProgress() != 0) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 12,
                     "%1$s: 2512-837 Request to checkpoint or migrate job step %2$s is ignored, a checkpoint or "
                     "migration is pending or already is in progress.\n",
                     cmd, sid);
        return error;
    }
    if (parms->cmdType() == CMD_FROM_USER) {
        CmdUser = parms->user_name;
        if (initialize_for_usercommand(parms) == 0) {
            dprintfToBuf(error, D_ALWAYS | D_CATALOG, 1, 30, "%s: User %s is not valid on host %s.\n", cmd,
                         peerText(CmdUser).c_str(), WmDaemon::theWmDaemon->ownMachineName().c_str());
            return error;
        }
        dprintfx(D_CKPT, "%s Migration order invoked by user = %s.\n", sid, userName().c_str());
        // Moving a step is an administrator's: the job's owner may not.
        if (check_permission(CmdUser, step) != 2) {
            dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 10,
                         "%1$s: 2512-835 User %2$s is not authorized to checkpoint or migrate the job.\n", cmd,
                         userName().c_str());
            return error;
        }
    }
    if (step->state() != Step::STATE_RUNNING) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 13,
                     "%1$s: 2512-838 Request to checkpoint or migrate job step %2$s is ignored because the job "
                     "step is not running, current state = %3$s.\n",
                     cmd, sid, step->stateName());
        return error;
    }
    const string& zor = step->zorHostname();
    if (parms->from_list.find(zor)) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 31,
                     "%1$s: 2512-763 Cannot migrate step %2$s from machine %3$s because the ZOR process for the "
                     "job step is running on that machine.\n",
                     cmd, sid, zor.c_str());
        return error;
    }
    Job* job = step->job();
    if (job != nullptr && job->step_type == Job::INTERACTIVE && parms->to_list.find(zor)) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 32,
                     "%1$s: 2512-764 Cannot migrate step %2$s to machine %3$s because the ZOR process for the "
                     "job step is running on that machine.\n",
                     cmd, sid, zor.c_str());
        return error;
    }
    return error;
}

void ScheddMigrateOrderInboundTransaction::acceptOrder(ScheddStep* ss, ScheddMigrateParms* parms) {
    WmStep* step = ss->step;
    step->_migrate_cmd_machine = parms->command_host;
    step->migrationInProgress(1);
    step->_migrate_cmd_port = parms->port;
    step->_migrate_from_hosts = parms->from_list;
    step->_migrate_to_hosts = parms->to_list;
    step->_migrate_reservation_id = parms->reservation_id;
    step->_migrate_message_option = parms->message_option;
    WmDaemon::theWmDaemon->requeueStep(ss, Step::STATE_MIGRATE_PENDING);
    WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    QvNetProcess::theQvNetProcess->queueNegotiator(new ScheddMigrateOrderOutboundTransaction(parms, ss, QV_XactCM));
    dprintfx(D_ALWAYS, "%s Migrate order from %s sent to the central manager.\n", ss->ssid.c_str(),
             parms->command_host.c_str());
}

void ScheddMigrateOrderInboundTransaction::refuseOrder(ScheddMigrateParms* parms, const string& error) {
    dprintfx(D_ALWAYS, "%s", error.c_str());
    MigrateUpdateData* update = new MigrateUpdateData();
    update->get_ref(LABEL);
    update->step_id = parms->step_id;
    update->event(MigrateUpdateData::MIGRATE_END);
    update->return_code = MigrateUpdateData::MIGRATE_FAILED;
    update->sendingProcess(MigrateUpdateData::UPDATE_FROM_SCHEDD);
    update->migrateMsg(error);
    sendMigrateResult(update, parms->command_host, parms->port,
                      "%s Unable to send migrate startup failure transaction to host %s, machine object not "
                      "found.\n");
    update->rel_ref(LABEL);
}

void ScheddMigrateOrderInboundTransaction::do_command() {
    ScheddMigrateParms* parms = new ScheddMigrateParms(CMD_FROM_USER);
    parms->get_ref(LABEL);
    int rc = receiveData(parms);
    dprintfx(D_COMMAND, "@@@ MigrateOrder\n");
    if (rc != 0) {
        dprintfx(D_ALWAYS, "Migrate order from %s cannot be received.\n",
                 machine != nullptr ? machine->getName().c_str() : "unknown");
        parms->rel_ref(LABEL);
        return;
    }
    if (dropUnverifiedClaims(parms, *stream))
        dprintfx(D_ALWAYS,
                 "%s Migrate order from %s claims a daemon sender without a daemon's credential; taken as a "
                 "user's.\n",
                 peerText(parms->step_id).c_str(), peerText(parms->command_host).c_str());
    string error;
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(parms->step_id, LABEL);
    if (ss == nullptr) {
        dprintfToBuf(error, D_ALWAYS | D_CATALOG, 6, 11,
                     "%1$s: 2512-836 Request to checkpoint or migrate job step %2$s is ignored, job step not "
                     "found.\n",
                     dprintf_command(), peerText(parms->step_id).c_str());
        refuseOrder(parms, error);
    } else {
        ss->Lock(LABEL);
        error = checkOrder(ss, parms);
        if (error.length() > 0) refuseOrder(parms, error);
        else acceptOrder(ss, parms);
        ss->UnLock(LABEL);
        ss->rel_stepRef(LABEL);
    }
    parms->rel_ref(LABEL);
}

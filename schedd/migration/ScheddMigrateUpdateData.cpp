#include "ScheddMigrateUpdateData.h"

#include "util/NotImplemented.h"
#include "ScheddMigrateOrderOutboundTransaction.h"
#include "ScheddMigrateParms.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "job/Job.h"
#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateParms.h"
#include "job/Step.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

bool allReady(Step* step) {
    MachineStatusSet& set = step->migrationMachineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = set.next(c); m != nullptr; m = set.next(c)) {
        Status* status = set.attribute(c);
        if (status == nullptr || status->state() != Status::STATE_MIGRATE_RUNNING) return false;
    }
    return true;
}

// The order that has the master run the migration.
void sendMasterStart(ScheddStep* ss, Machine* master) {
    WmStep* step = ss->step;
    MigrateParms* parms = ScheddMigrateOrderOutboundTransaction::newOrder(step, MigrateParms::MIGRATE_START);
    parms->from_list = step->_migrate_from_hosts;
    parms->to_list = step->_migrate_to_hosts;
    parms->message_option = step->_migrate_message_option;
    master->queueStreamMaster(new ScheddMigrateOrderOutboundTransaction(parms, ss, QV_XactMaster));
    // From here the master runs the product: a failure aborts it there too.
    step->_stsn_state = Step::STSN_RUNNING;
    dprintfx(D_ALWAYS, "Sending MigrateOrder to Quivr_master on %s for job step %s.\n", master->getName().c_str(),
             step->id().c_str());
    parms->rel_ref("ScheddMigrateOrderOutboundTransaction::newOrder");
}

}  // namespace

void ScheddMigrateUpdateData::runProcessData() {
    static const char* const label = "ScheddMigrateUpDate";
    ScheddStep* ss = WmDaemon::theWmDaemon->findStep(step_id, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s Migrate update %s for an unknown step is ignored.\n", peerText(step_id).c_str(),
                 eventName());
        return;
    }
    ss->Lock(label);
    if (senderMayUpdate(ss->step)) {
        schedd_step = ss;
        processData(ss->step);
        schedd_step = nullptr;
    }
    ss->UnLock(label);
    ss->rel_stepRef(label);
}

bool ScheddMigrateUpdateData::senderMayUpdate(Step* step) const {
    const char* from = sending_machine != nullptr ? sending_machine->getName().c_str() : "an unknown machine";
    bool allowed;
    if (sending_machine == nullptr) {
        allowed = false;
    } else if (sendingProcess() == UPDATE_FROM_MASTER || event() == MIGRATE_PAUSED) {
        allowed = sending_machine->getName() == step->zorHostname();
    } else if (sendingProcess() == UPDATE_FROM_STARTD) {
        allowed = step->migrationStatusOf(dynamic_cast<QvMachine*>(sending_machine)) != nullptr;
    } else {
        allowed = true;
    }
    if (!allowed)
        dprintfx(D_ALWAYS, "%s Migrate update %s (origin %d) from %s is ignored: the sender may not send it.\n",
                 step_id.c_str(), eventName(), sending_process, from);
    return allowed;
}

int ScheddMigrateUpdateData::processMigrateReady(Step* s) {
    static const char* const fn = "virtual int ScheddMigrateUpdateData::processMigrateReady(Step*)";
    WmStep* step = static_cast<WmStep*>(s);
    const char* sid = step->id().c_str();
    const char* from = sending_machine != nullptr ? sending_machine->getName().c_str() : "";
    Status* status = step->migrationStatusOf(dynamic_cast<QvMachine*>(sending_machine));
    if (status == nullptr) {
        dprintfx(D_ALWAYS, "%s: received migration ready for %s from %s but machine is not the migration machine list\n",
                 fn, sid, from);
        return 0;
    }
    if (step->state() != Step::STATE_MIGRATE_PENDING) {
        dprintfx(D_ALWAYS, "%s: received migration ready for %s from %s but the step state is %s.\n", fn, sid, from,
                 step->stateName());
        return 0;
    }
    if (status->state() != Status::STATE_MIGRATE_PENDING) {
        dprintfx(D_ALWAYS, "%s: received migration ready status for %s from %s but the machine state %s.\n", fn,
                 sid, from, status->stateName());
        return 0;
    }
    status->state(Status::STATE_MIGRATE_RUNNING);
    if (allReady(step)) {
        Machine* master = Machine::find_machine(step->zorHostname().c_str());
        if (master == nullptr) {
            // The order to the master cannot go anywhere: as if it could
            // not be delivered.
            dprintfx(D_ALWAYS, "%s Unable to send the migrate order to host %s, machine object not found.\n", sid,
                     step->zorHostname().c_str());
            step->handleMigrateStartOrderFailure(schedd_step, nullptr, QV_XactMaster);
        } else {
            sendMasterStart(schedd_step, master);
            WmDaemon::theWmDaemon->requeueStep(schedd_step, Step::STATE_MIGRATE_RUNNING);
        }
    }
    WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    return 0;
}

int ScheddMigrateUpdateData::processMigratePaused(Step* s) {
    static const char* const fn = "virtual int ScheddMigrateUpdateData::processMigratePaused(Step*)";
    WmStep* step = static_cast<WmStep*>(s);
    const char* from = sending_machine != nullptr ? sending_machine->getName().c_str() : "";
    if (!step->migrationInProgress() || step->state() == Step::STATE_MIGRATE_TERMINATING) {
        dprintfx(D_ALWAYS, "%s: received migration paused for %s from %s but the step state is %s. The step will be vacated.\n",
                 fn, step->id().c_str(), from, step->stateName());
        WmDaemon::theWmDaemon->vacateStep(schedd_step, nullptr);
        return 0;
    }
    if (step->state() != Step::STATE_MIGRATE_RUNNING) {
        dprintfx(D_ALWAYS, "%s: received migration paused for %s from %s but the step state is %s. The update is ignored.\n",
                 fn, step->id().c_str(), from, step->stateName());
        return 0;
    }
    step->_migrate_return_code = return_code;
    step->_migrate_status = migrate_status;
    step->_stsn_state = Step::STSN_NOT_RUNNING;
    step->handleStsnMigrateComplete(schedd_step);
    WmDaemon::theWmDaemon->storeCompleteStepStatus(step, step->state());
    return 0;
}

int ScheddMigrateUpdateData::processMigrateMessage(Step* s) {
    WmStep* step = static_cast<WmStep*>(s);
    if (!step->migrationInProgress()) return 0;
    sendMigrateResult(this, step->_migrate_cmd_machine, step->_migrate_cmd_port,
                      "%s Unable to send migrate message transaction to host %s, machine object not found.\n");
    return 0;
}

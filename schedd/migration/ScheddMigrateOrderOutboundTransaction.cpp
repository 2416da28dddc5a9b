#include "ScheddMigrateOrderOutboundTransaction.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineQueue.h"
#include "job/Job.h"
#include "util/Dprintf.h"

namespace {
const char* const STEP_REF =
    "ScheddMigrateOrderOutboundTransaction::ScheddMigrateOrderOutboundTransaction(MigrateParms*, ScheddStep*)";
}

ScheddMigrateOrderOutboundTransaction::ScheddMigrateOrderOutboundTransaction(MigrateParms* p, ScheddStep* ss,
                                                                             QV_RouteDaemon dest)
    : MigrateOrderOutboundTransaction(p, QV_XactSchedd, dest, MIGRATE_RETRY_LIMIT),
      schedd_step(ss),
      wm_step(ss->step) {
    status = 1;
    schedd_step->get_stepRef(STEP_REF);
    parms->cmd = MigrateOrderCmd;
    enCryptData(parms, parms->encryption_data);
}

ScheddMigrateOrderOutboundTransaction::~ScheddMigrateOrderOutboundTransaction() {
    schedd_step->rel_stepRef(STEP_REF);
}

OutboundTransAction::ReInitRC_t ScheddMigrateOrderOutboundTransaction::reInit(int) {
    static const char* const fn = "virtual OutboundTransAction::ReInitRC_t ScheddMigrateOrderOutboundTransaction::reInit(int)";
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS, "%s The migrate order was tried %d times. Giving up.\n", parms->step_id.c_str(),
             retry_count);
    QvMachine* machine = queue != nullptr ? dynamic_cast<QvMachine*>(queue->getMachine()) : nullptr;
    schedd_step->Lock(fn);
    switch (parms->migrateType()) {
    case MigrateParms::MIGRATE_START: wm_step->handleMigrateStartOrderFailure(schedd_step, machine, destination); break;
    case MigrateParms::MIGRATE_ABORT: wm_step->handleMigrateAbortOrderFailure(schedd_step, machine, destination); break;
    case MigrateParms::MIGRATE_RESUME: WmDaemon::theWmDaemon->vacateStep(schedd_step, nullptr); break;
    }
    schedd_step->UnLock(fn);
    return DEQUEUE;
}

MigrateParms* ScheddMigrateOrderOutboundTransaction::newOrder(WmStep* step, MigrateParms::migrate_type type) {
    MigrateParms* parms = new MigrateParms(CMD_FROM_SCHEDD);
    parms->get_ref("ScheddMigrateOrderOutboundTransaction::newOrder");
    parms->step_id = step->id();
    parms->stasisnet_job_id = step->stasisnetJobId();
    parms->migrateType(type);
    if (step->job() != nullptr) parms->credential(step->job()->credential());
    return parms;
}

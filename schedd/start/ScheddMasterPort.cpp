/*
 * Rejects a parallel step when its master port could not be delivered. reportFailure walks the
 * failed machines, picks the first that is known and was actually sent to, and passes it with a
 * reason to forceReject.
 */
#include "ScheddMasterPort.h"

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

void ScheddMasterPort::reportFailure() {
    const char* label = "MasterPortFailed";
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    ScheddStep* ss = daemon->findStep(step_id, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "The schedd Step is not found for the step (%s).\n", step_id.c_str());
        return;
    }
    for (int i = 0; i < errorMachineCount(); i++) {
        int error = 0;
        string name = getErrorMachine(i, error);
        if (Machine::find_machine(name.c_str()) == nullptr) {
            dprintfx(D_ALWAYS, "The Machine object for machine(%s) is NOT found.\n", name.c_str());
            continue;
        }
        // A machine that was never sent to is not the cause: if A has HIC_NOT_SEND and B a
        // communication error, the step is rejected for B.
        if (error & HIC_NOT_SEND) continue;
        string errors = hicErrorString(error);
        dprintfx(D_ALWAYS, "The Step (%s) is being rejected due to error(%s) on node (%s).\n",
                 step_id.c_str(), errors.c_str(), name.c_str());
        string reason;
        reason.sprintf("Sending Master Port Hierarchically for Job (%s) is failed due to error (%s) on (%s).\n",
                     step_id.c_str(), errors.c_str(), name.c_str());
        daemon->forceReject(ss, dynamic_cast<QvMachine*>(Machine::find_machine(name.c_str())), reason, true);
        // One rejection covers the whole step, so later failures are not looked at.
        break;
    }
    ss->rel_stepRef(label);
}

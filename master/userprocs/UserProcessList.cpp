/*
 * Ties the list, its lock and the reference counts together. Adding and removing take the lock
 * with p(), searching takes it with pr(), and v() releases either. A search runs its callback
 * before the release, which is the place to call interruptHelper().
 */
#include "UserProcessList.h"

#include <signal.h>

#include "Master.h"
#include "util/EffectiveIdentity.h"

void listUserProcess(Master& master, MasterUserProcess* process) {
    master.user_process_list_lock.p();
    process->get_ref("listUserProcess");
    UiList<MasterUserProcess>::cursor_t cursor = 0;
    master.user_process_list.insert_last(process, cursor);
    master.user_process_list_lock.v();
}

void unlistUserProcess(Master& master, MasterUserStsnCheckpointProcess* process, bool* soft_limit) {
    master.user_process_list_lock.p();
    if (soft_limit) *soft_limit = process->softLimitExceeded();
    UiList<MasterUserProcess>::cursor_t cursor = 0;
    master.user_process_list.delete_elem(process, cursor);
    // The running thread still holds its own reference: never the last.
    process->rel_ref("unlistUserProcess");
    master.user_process_list_lock.v();
}

// `act` must not list or unlist a process: both want for writing the lock this thread already
// holds shared.
bool actOnStepHelper(Master& master, const string& step_id,
                     const std::function<void(MasterUserStsnCheckpointProcess&)>& act) {
    bool found = false;
    master.user_process_list_lock.pr();
    UiList<MasterUserProcess>::cursor_t cursor = 0;
    while (MasterUserProcess* process = master.user_process_list.next(cursor)) {
        // This check comes before the downcast below and is what makes it valid.
        if (process->type() != MasterUserProcess::STSN_CHECKPOINT) continue;
        if (process->stepId() != step_id) continue;
        act(*static_cast<MasterUserStsnCheckpointProcess*>(process));
        found = true;
        break;
    }
    master.user_process_list_lock.v();
    return found;
}

void interruptHelper(MasterUserProcess& process) {
    EffectiveIdentity::setEuid(0);
    process.kill(SIGINT);
    EffectiveIdentity::unsetEuid();
}

// The rules of the master's user_process_list: a helper is listed exactly
// while its child runs, the list holding one reference on it; the list is
// changed under user_process_list_lock held for writing and searched under
// it held shared, so a process acted on cannot leave the list meanwhile.
#ifndef QV_MASTER_USER_PROCESS_LIST_H
#define QV_MASTER_USER_PROCESS_LIST_H

#include <functional>

#include "MasterUserProcess.h"

class Master;

// Appends `process` and takes the list's reference.
void listUserProcess(Master& master, MasterUserProcess* process);
// Removes `process` and drops the list's reference; `soft_limit` (may be
// null) gets its soft-limit flag, read under the lock.
void unlistUserProcess(Master& master, MasterUserStsnCheckpointProcess* process, bool* soft_limit);
// Runs `act` with the lock held shared on the first checkpoint-product
// process of step `step_id`; false when there is none.
bool actOnStepHelper(Master& master, const string& step_id,
                     const std::function<void(MasterUserStsnCheckpointProcess&)>& act);
// Sends SIGINT to `process` as root (an abort order); the caller holds the
// list's lock.
void interruptHelper(MasterUserProcess& process);

#endif

/*
 * Remembers the machine of the queue that accepts the transaction, and on destruction looks that
 * pointer up among the step's machines to get the index forceRemove needs. A transaction never
 * queued, or queued for a machine outside the step, ends without touching the job.
 */
#include "APINotifyOutboundTransaction.h"

#include "HeartbeatTimer.h"
#include "util/NotImplemented.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "config/QvMachine.h"
#include "fwork/MachineQueue.h"

void APINotifyOutboundTransaction::enqueued(MachineQueue* q) {
    ZorEventOutboundTransaction::enqueued(q);
    carrier.store(q->getMachine());
}

APINotifyOutboundTransaction::~APINotifyOutboundTransaction() {
    Machine* m = carrier.load();
    if (ss == nullptr || m == nullptr) return;
    int index = -1;
    for (int i = 0; i < ss->machineCount() && index < 0; i++)
        if (static_cast<Machine*>(ss->machineAt(i)) == m) index = i;
    if (index < 0) return;
    if (schedd_job != nullptr) {
        schedd_job->receivedComplete = 1;
        if (schedd_job->heartbeat_timer != nullptr) {
            schedd_job->heartbeat_timer->update_interval(0);
            schedd_job->heartbeat_timer->wait_till_inactive();
        }
    }
    WmDaemon::theWmDaemon->forceRemove(ss, index);
}

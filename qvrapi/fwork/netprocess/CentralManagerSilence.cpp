// The central manager queues' outcomes, and the report of a central manager
// that has not answered for longer than the masters wait before another
// master takes its role over.
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "thread/Env.h"

int QvNetProcess::cmSilenceLimit() {
    int interval = configuredInt("FAILOVER_HEARTBEAT_INTERVAL", 300);
    int retries = configuredInt("FAILOVER_HEARTBEAT_RETRIES", 6);
    if (interval <= 0) interval = 300;
    if (retries <= 0) retries = 6;
    return interval * retries;
}

void QvNetProcess::cmAttempted(Machine* cm, bool ok) {
    long long now = Env::current().wallSeconds();
    int limit = ok ? 0 : cmSilenceLimit();
    int silent = 0;
    {
        MutexLock hold(cm_outage_mtx);
        if (ok || cm == nullptr) {
            outage_cm = nullptr;
            return;
        }
        if (cm != outage_cm) {
            outage_cm = cm;
            outage_since = now;
            outage_reported = false;
            return;
        }
        if (outage_reported || now - outage_since <= limit) return;
        outage_reported = true;
        silent = (int)(now - outage_since);
    }
    cmRecovery(cm->getName(), silent);
}

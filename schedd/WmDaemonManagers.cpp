// What the job-queue daemon tells the central manager and the resource
// manager, and its timers.
#include "NotImplemented.h"
#include "ResetCMOutboundTransaction.h"
#include "ResetResMgrOutboundTransaction.h"
#include "WmDaemon.h"
#include "util/Dprintf.h"

namespace {
// Timers count milliseconds in an int.
int milliseconds(int seconds) {
    const int most = 2147483647 / 1000;
    return (seconds > most ? most : seconds) * 1000;
}
}  // namespace

void WmDaemon::resetCM() { queueNegotiator(new ResetCMOutboundTransaction()); }

void WmDaemon::resetResMgr() { queueResourceManager(new ResetResMgrOutboundTransaction(&job_keys)); }

void WmDaemon::updateCentralManager() { notImplemented("WmDaemon::updateCentralManager"); }

void WmDaemon::updateResourceManager() { notImplemented("WmDaemon::updateResourceManager"); }


void WmDaemon::requestRemoteCMContacts() {
    if (multiclusterEnabled()) notImplemented("WmDaemon::requestRemoteCMContacts");
}

void WmDaemon::init_wakeup_timers() {
    int interval = scheddInterval();
    if (interval != 0) {
        dprintfx(D_ALWAYS, "init_wakeup_timers: Set SCHEDD_INTERVAL to %d.\n", interval);
    } else {
        interval = 120;
        dprintfx(D_ALWAYS, "init_wakeup_timers: Using default SCHEDD_INTERVAL %d.\n", interval);
    }
    context_timer.update_interval(milliseconds(interval));

    int cleanup = ckptCleanupInterval();
    if (cleanup < 1) {
        ckpt_cleanup_timer.update_interval(0);
        return;
    }
    dprintfx(D_ALWAYS, "init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to %d.\n", cleanup);
    ckpt_cleanup_timer.update_interval(milliseconds(cleanup));
    // A clean-up runs right after start-up and after each reconfiguration.
    ckpt_cleanup_timer.wakeup();
}

// The send thread's work: the status changes sent to both managers (206),
// and the region manager's own interfaces watched for going down.
#include <algorithm>
#include <vector>

#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "SendHeartbeatStatus.h"
#include "config/QvAdapterConfig.h"
#include "config/QvAdapterHeartbeat.h"
#include "fwork/RouteDaemon.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

// Runs on the send thread at each wake-up. It empties the queue first, then checks the own
// interfaces if that is due, and last sends the same changes to both managers.
void RegMgrDaemon::sendStatusChanges() {
    const char* label = "void RegMgrDaemon::sendAdapterStatus()";
    dprintfx(D_JOB, "HB: %s: status change event was received\n", label);
    queueStrStrPairs_t changes = takeStatusChanges();

    SEM_WRITE_LOCK(*local_down_adapters_lock, "Check Down Region Manager");
    long now = RegMgrClock::now();
    // Limits the check to once per heartbeat interval however often changes arrive: with 30
    // seconds and a check at 100, a wake-up at 120 skips it and one at 130 runs it.
    if (now - local_down_adapters_check >= adapterHeartbeatInterval()) {
        local_down_adapters_check = now;
        checkLocalAdapters();
    }
    SEM_UNLOCK(*local_down_adapters_lock, "Check Down Region Manager");

    // A wake-up can find nothing to send, for example when the changes were taken before their
    // event was posted. The check above has had its chance by then.
    if (changes.empty()) return;
    dprintfx(D_JOB, "HB: SendHeartbeatStatus to central manager.\n");
    SendHeartbeatStatus::queueTo(new SendHeartbeatStatus(changes, QV_XactCM),
                                 [this](OutboundTransAction* t) { return queueNegotiator(t); });
    dprintfx(D_JOB, "HB: SendHeartbeatStatus to resource manager.\n");
    SendHeartbeatStatus::queueTo(new SendHeartbeatStatus(changes, QV_XactResd),
                                 [this](OutboundTransAction* t) { return queueResourceManager(t); });
}

// Compares the interfaces down now with the names remembered from earlier checks. The caller holds
// local_down_adapters_lock, which guards that list. If the query fails, the list stays as it was.
void RegMgrDaemon::checkLocalAdapters() {
    std::vector<QvAdapterConfig::DownInterface> down;
    int rc = QvAdapterConfig::getListOfDownInterfaces(down);
    if (rc < 0) {
        dprintfx(D_ALWAYS, "HB: getListOfDownInterfaces() failed.\n");
        return;
    }
    // erase returns the iterator of the next name, so the loop advances by itself only where a
    // name is kept.
    for (auto name = local_down_adapters.begin(); name != local_down_adapters.end();) {
        bool still = std::any_of(down.begin(), down.end(),
                                 [&](const QvAdapterConfig::DownInterface& d) { return d.first == *name; });
        if (still) {
            ++name;
            continue;
        }
        dprintfx(D_ALWAYS, rc == 0 ? "Region manager adapter %s has been Up now.\n"
                                   : "Region manager adapter %s has been UP now.\n",
                 name->c_str());
        name = local_down_adapters.erase(name);
    }
    SocketFamily f = socketFamily();
    // Names already remembered are skipped, so an interface is mailed once when it goes down and
    // again only after it has been up in between.
    for (const QvAdapterConfig::DownInterface& d : down) {
        if (std::find(local_down_adapters.begin(), local_down_adapters.end(), d.first) != local_down_adapters.end())
            continue;
        unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
        QvAdapterHeartbeat::getSubnet(d.second.first.c_str(), d.second.second.c_str(), in, f);
        local_down_adapters.push_back(d.first);
        mailToAdminAdapterDown(d.first, d.second.first, in, f);
    }
}

// The notice of a new manager as a master sends it to a daemon or another
// master: the manager's host name, the record ended, no answer read. It
// runs without the global control lock, and a failed one is tried once
// more, except while the master shuts down. The version-recording ones
// (below) also lower the oldest version heard from the peers they go to,
// which decides whether the masters of a region pass a notice on.
#ifndef QV_MASTER_NOTICES_NOTICE_TRANSACTIONS_OUT_H
#define QV_MASTER_NOTICES_NOTICE_TRANSACTIONS_OUT_H

#include "fwork/AllCommands.h"
#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class QvRegion;
class VersionLatch;

class NoticeStreamOut : public OutboundTransAction {
public:
    NoticeStreamOut(int code, const string& manager, const char* unsendable);
    void set_thread_control() override;
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

protected:
    int retries_left = 1;
    string manager;
    const char* unsendable;
};

class CMnotifyStreamCommandOut : public NoticeStreamOut {
public:
    explicit CMnotifyStreamCommandOut(const string& central_manager)
        : NoticeStreamOut(CMnotifyCmd, central_manager,
                          "MasterCmnotifyStreamCommandOut: Cannot send Central Manager Name.\n") {}
};
class RESDnotifyStreamCommandOut : public NoticeStreamOut {
public:
    explicit RESDnotifyStreamCommandOut(const string& resource_manager)
        : NoticeStreamOut(RESDnotifyCmd, resource_manager,
                          "MasterResdnotifyStreamCommandOut: Cannot send Resource Manager Name.\n") {}
};
class RegMgrnotifyStreamCommandOut : public NoticeStreamOut {
public:
    explicit RegMgrnotifyStreamCommandOut(const string& regional_manager)
        : NoticeStreamOut(RegMgrNotifyCmd, regional_manager,
                          "MasterRegMgrnotifyStreamCommandOut: Cannot send Region Manager Name.\n") {}
};

// A notice that records the peer's protocol version once it is sent: the
// master's oldest resource manager version (no region), or the region's
// oldest region manager version. Built without a latch it records nothing.
// It holds one release of its latch and, with a region, a reference on it,
// both given back when it is gone, whether it was delivered, dropped or
// never queued.
template <class Notice>
class VersionRecordingOut : public Notice {
public:
    VersionRecordingOut(const string& manager, QvRegion* region, VersionLatch* latch, const char* latch_name);
    ~VersionRecordingOut() override;
    void do_command() override;

protected:
    QvRegion* region;
    VersionLatch* latch;
    const char* latch_name;
};

extern template class VersionRecordingOut<CMnotifyStreamCommandOut>;
extern template class VersionRecordingOut<RESDnotifyStreamCommandOut>;

// To the master of a resource manager host.
class CMnotifyRESDOut : public VersionRecordingOut<CMnotifyStreamCommandOut> {
public:
    CMnotifyRESDOut(const string& central_manager, VersionLatch* resd_version_sync)
        : VersionRecordingOut(central_manager, nullptr, resd_version_sync, "resd_version_sync") {}
};
// To the master of a region manager host of `region`.
class CMnotifyRegMgrOut : public VersionRecordingOut<CMnotifyStreamCommandOut> {
public:
    CMnotifyRegMgrOut(const string& central_manager, QvRegion* region, VersionLatch* regmgr_version_sync)
        : VersionRecordingOut(central_manager, region, regmgr_version_sync, "regmgr_version_sync") {}
};
class RESDnotifyRegMgrOut : public VersionRecordingOut<RESDnotifyStreamCommandOut> {
public:
    RESDnotifyRegMgrOut(const string& resource_manager, QvRegion* region, VersionLatch* regmgr_version_sync)
        : VersionRecordingOut(resource_manager, region, regmgr_version_sync, "regmgr_version_sync") {}
};

#endif

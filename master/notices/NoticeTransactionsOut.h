// The notice of a new manager as a master sends it to a daemon or another
// master: the manager's host name, the record ended, no answer read. It
// runs without the global control lock, and a failed one is tried once
// more, except while the master shuts down.
#ifndef QV_MASTER_NOTICES_NOTICE_TRANSACTIONS_OUT_H
#define QV_MASTER_NOTICES_NOTICE_TRANSACTIONS_OUT_H

#include "fwork/AllCommands.h"
#include "fwork/OutboundTransAction.h"
#include "util/String.h"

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

#endif

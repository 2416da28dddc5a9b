// The master's notices that the central manager (67) or the resource
// manager (193) moved: the body is the new manager's host name, no reply.
// The daemon switches to it and sends its machine record there, also when
// the name is the current manager's. Only the daemon's own machine (its
// master) may send them; they hold the configuration lock for write around
// the whole run, taken before the base's start of the transaction.
#ifndef QV_SCHEDD_MANAGER_NOTICE_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_MANAGER_NOTICE_INBOUND_TRANSACTIONS_H

#include "SenderFilters.h"
#include "fwork/InboundTransAction.h"
#include "util/String.h"

class ManagerNoticeInboundTransaction : public InboundTransAction {
public:
    ManagerNoticeInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    int commandFilter() override { return ownMachineOnly(machine); }
    void log_trans_start() override;
    void log_trans_end() override;

protected:
    // Reads the name into `name`; false (with `failure` logged) when it
    // cannot be read.
    bool readName(string& name, const char* failure);
};

class CMnotifyInboundTransaction : public ManagerNoticeInboundTransaction {
public:
    using ManagerNoticeInboundTransaction::ManagerNoticeInboundTransaction;
    void do_command() override;

private:
    string central_manager;
};

class RESDnotifyInboundTransaction : public ManagerNoticeInboundTransaction {
public:
    using ManagerNoticeInboundTransaction::ManagerNoticeInboundTransaction;
    void do_command() override;

private:
    string resource_manager;
};

#endif

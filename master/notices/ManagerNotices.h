// The three notices of a new manager a master receives: from a manager
// daemon of its own machine, which has taken over the role (the master
// spreads the news), or from another master spreading it (the name is
// read and recorded). What differs per role is a ManagerNotice.
//
// Who may send them: daemon class, as the command table says, so only a
// verified daemon identity of an admitted machine reaches the body.
#ifndef QV_MASTER_NOTICES_MANAGER_NOTICES_H
#define QV_MASTER_NOTICES_MANAGER_NOTICES_H

#include "RoleExchange.h"
#include "fwork/InboundTransAction.h"
#include "util/String.h"

struct ManagerNotice {
    const RoleExchange* exchange;
    // ---- texts of the transaction
    const char* received;      // "CMnotifyCommandIn::do_command: Received CMnotify from machine = %s\n"
    const char* trace;         // "@@@ CMnotify machine %s\n"
    const char* from_local;    // "... Notification received from local CM. ..."
    const char* unreadable;    // "CM_NOTIFY: Cannot receive central manager name.\n"
    const char* received_new;  // "CM_NOTIFY: Received new central manager: %s\n"
    // ---- the handler
    const char* handler_got;   // "Received CM_NOTIFY. CM machine = %s\n"
    // The whole fan-out, for a notice from this machine's manager daemon.
    void (Master::*send)();
    // Passes a notice on; null: a region manager notice is not passed on.
    void (Master::*forward)();
};

extern const ManagerNotice CM_NOTICE;
extern const ManagerNotice RESD_NOTICE;
extern const ManagerNotice REGMGR_NOTICE;

const ManagerNotice& noticeOf(const RoleExchange& exchange);

class ManagerNoticeIn : public InboundTransAction {
public:
    ManagerNoticeIn(QvStream& stream, Machine* machine, const ManagerNotice& notice)
        : InboundTransAction(stream, machine), notice(notice) {}
    void do_command() override;

protected:
    const ManagerNotice& notice;
    string manager;
};

class CMnotifyCommandIn : public ManagerNoticeIn {
public:
    CMnotifyCommandIn(QvStream& stream, Machine* machine) : ManagerNoticeIn(stream, machine, CM_NOTICE) {}
};
class RESDnotifyCommandIn : public ManagerNoticeIn {
public:
    RESDnotifyCommandIn(QvStream& stream, Machine* machine) : ManagerNoticeIn(stream, machine, RESD_NOTICE) {}
};
class RegMgrnotifyCommandIn : public ManagerNoticeIn {
public:
    RegMgrnotifyCommandIn(QvStream& stream, Machine* machine) : ManagerNoticeIn(stream, machine, REGMGR_NOTICE) {}
};

class CommandTable;
void registerNoticeCommands(CommandTable& table);

#endif

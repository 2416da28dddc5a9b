// The master's notice that the central manager moved (67): the body is the
// new manager's host name, no reply. The daemon switches its central
// manager queues to it and sends the cluster's energy information there,
// also when the name could not be read. Only the master of this daemon's
// own machine may send it.
#ifndef QV_RESMGR_CM_NOTIFY_COMMAND_H
#define QV_RESMGR_CM_NOTIFY_COMMAND_H

#include "config/InboundColTransAction.h"
#include "util/String.h"

class CMnotifyCommand : public InboundColTransAction {
public:
    CMnotifyCommand(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    int commandFilter() override;
    void do_command() override;

private:
    string central_manager;
};

#endif

// The master of this machine names a new resource manager (193): one host
// name. The daemon's resource manager changes under the configuration lock
// held for write, the region manager announces itself to the new one (189,
// then 208) and every interface of the region starts its heartbeats anew.
// Taken only from this machine, whose master is its one sender: from
// another host it is refused before its body and nothing changes. Runs
// under the global control lock.
#ifndef QV_REGMGR_RESD_NOTIFY_INBOUND_TRANSACTION_H
#define QV_REGMGR_RESD_NOTIFY_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class RESDnotifyInboundTransaction : public InboundTransAction {
public:
    RESDnotifyInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override;
    void do_command() override;

private:
    string resource_manager;
};

#endif

// A start daemon leaves the region's monitoring (201): its machine's
// adapters leave the adapter status table and its name the daemon's region
// machine list; nothing is read or answered. Runs without the global
// control lock.
#ifndef QV_REGMGR_REMOVE_STARTD_MONITORING_INBOUND_TRANSACTION_H
#define QV_REGMGR_REMOVE_STARTD_MONITORING_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"

class RemoveStartdMonitoringInboundTransaction : public InboundTransAction {
public:
    RemoveStartdMonitoringInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    void do_command() override;
    void set_thread_control() override;
};

#endif

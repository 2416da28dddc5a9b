// The cluster's energy information to the central manager's collector
// (246): the energy-aware flag and the coefficients as the cluster codes
// them at the moment of sending, no answer. A central manager below
// protocol version 230, or a connection that speaks below it, gets an empty
// record (the header the queue wrote, no body). Three attempts; runs
// without the global control lock.
#ifndef QV_RESMGR_SEND_ENERGY_AWARE_INFO_OUTBOUND_TRANSACTION_H
#define QV_RESMGR_SEND_ENERGY_AWARE_INFO_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"

class QvCluster;

class SendEnergyAwareInfoOutboundTransaction : public OutboundTransAction {
public:
    // Holds a reference on `cluster` (a reread may replace the daemon's
    // cluster while this waits on the queue).
    explicit SendEnergyAwareInfoOutboundTransaction(QvCluster* cluster);
    ~SendEnergyAwareInfoOutboundTransaction() override;
    void set_thread_control() override;
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    QvCluster* _cluster;
    int _retries;
};

#endif

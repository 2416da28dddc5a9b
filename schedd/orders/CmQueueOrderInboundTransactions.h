// Small orders about the daemon's queues and tables. Enable queue (118):
// the central manager is back, so the pauses between retries toward it
// end; any sender, since it only hurries a retry. Fair-share order (155):
// the central manager restores or clears the fair-share table; from the
// current central manager only. Barrier (16): a machine of a parallel
// step reached the barrier; counted only from a machine of the step. Clear
// key (152): obsolete, read and logged. Only 118 and 155 answer.
#ifndef QV_SCHEDD_CM_QUEUE_ORDER_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_CM_QUEUE_ORDER_INBOUND_TRANSACTIONS_H

#include "fwork/InboundCmTransAction.h"

class EnableNegotiatorQueueInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

class FairShareOrderInboundTransaction : public InboundCmTransAction {
public:
    // The orders: clear the table, restore it from the one sent.
    enum { FAIR_SHARE_CLEAR = 0, FAIR_SHARE_RESTORE = 1 };
    // "FAIR_SHARE_CLEAR", "FAIR_SHARE_RESTORE"; "UNKNOWN" for any other.
    static const char* orderName(int order);

    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;

private:
    // Reads the table's name entry and the table, and puts its entries in
    // place of the daemon's. False (logged) when either cannot be read;
    // the daemon's table is then left as it was.
    bool restoreTable();

    int fair_share_order = -1;
};

class BarrierInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

class ClearJobQueueKeyInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

#endif

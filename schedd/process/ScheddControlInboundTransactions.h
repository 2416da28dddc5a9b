// The orders that change the job-queue daemon's service state: drain (45)
// and resume (46) from the daemon's own machine (its master), flush (47).
// No body, no reply. Each trades the transaction's shared hold on the
// configuration lock for the write lock around its body.
#ifndef QV_SCHEDD_SCHEDD_CONTROL_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_SCHEDD_CONTROL_INBOUND_TRANSACTIONS_H

#include "SenderFilters.h"
#include "fwork/InboundTransAction.h"

class ScheddStateInboundTransaction : public InboundTransAction {
public:
    ScheddStateInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    void log_trans_start() override;
    void log_trans_end() override;
    void do_command() override;

protected:
    virtual void change() = 0;
};

class DrainInboundTransaction : public ScheddStateInboundTransaction {
public:
    using ScheddStateInboundTransaction::ScheddStateInboundTransaction;
    // Every sender of drain and resume is the local master.
    int commandFilter() override { return ownMachineOnly(machine); }

protected:
    void change() override;
};

class ResumeInboundTransaction : public ScheddStateInboundTransaction {
public:
    using ScheddStateInboundTransaction::ScheddStateInboundTransaction;
    // Every sender of drain and resume is the local master.
    int commandFilter() override { return ownMachineOnly(machine); }

protected:
    void change() override;
};

class FlushInboundTransaction : public ScheddStateInboundTransaction {
public:
    using ScheddStateInboundTransaction::ScheddStateInboundTransaction;

protected:
    void change() override;
};

#endif

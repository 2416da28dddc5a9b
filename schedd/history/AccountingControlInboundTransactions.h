// The master's accounting switches: job accounting (113) and reservation
// accounting (145). The body is one element: an integer element turns the
// accounting on (nonzero) or off (0), any other element changes nothing.
// The reply is the int 1 and the end of the record; an element that cannot
// be read gets no reply and fails the transaction. Only the daemon's own
// machine (its master) may send them.
#ifndef QV_SCHEDD_ACCOUNTING_CONTROL_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_ACCOUNTING_CONTROL_INBOUND_TRANSACTIONS_H

#include "SenderFilters.h"
#include "fwork/InboundTransAction.h"

class AccountingSwitchInboundTransaction : public InboundTransAction {
public:
    AccountingSwitchInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    int commandFilter() override { return ownMachineOnly(machine); }

protected:
    // `signature` and `class_name` name the class in the error line.
    void run(const char* signature, const char* class_name);
    virtual void announce() {}
    virtual void turn(bool on) = 0;
};

class ControlAccountingCommand : public AccountingSwitchInboundTransaction {
public:
    using AccountingSwitchInboundTransaction::AccountingSwitchInboundTransaction;
    void do_command() override;

protected:
    void announce() override;
    void turn(bool on) override;
};

class ControlReservationAccountingCommand : public AccountingSwitchInboundTransaction {
public:
    using AccountingSwitchInboundTransaction::AccountingSwitchInboundTransaction;
    void do_command() override;

protected:
    void turn(bool on) override;
};

#endif

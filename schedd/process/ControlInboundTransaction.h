// The control command's purge order (71, "Purge"): a CtlParms naming the
// requester and the hosts whose queued work the daemon throws away. The
// requester is checked before the reply: the user id must be a local user
// of the name sent, and the checked user (the verified one, or the user a
// daemon credential relays for) an administrator. The reply is -3 for a
// refused requester, else 1; after a 1 each host is purged in list order.
#ifndef QV_SCHEDD_CONTROL_INBOUND_TRANSACTION_H
#define QV_SCHEDD_CONTROL_INBOUND_TRANSACTION_H

#include "fwork/QvUserCommand.h"

class CtlParms;

class ControlInboundTransaction : public QvUserCommand {
public:
    ControlInboundTransaction(QvStream& stream, Machine* machine)
        : QvUserCommand(stream, machine) {}
    ~ControlInboundTransaction() override;
    void do_command() override;

private:
    // The requester may purge; each refusal is logged.
    bool requesterAllowed();

    CtlParms* ctl_parms = nullptr;  // one reference once decoded
};

#endif

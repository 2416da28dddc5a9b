// Advance reservations at the job-queue daemon: a user's request to make
// one (123, numbered here and forwarded to the central manager), and the
// central manager's binding of a step (126), change (124) and removal (125)
// of a reservation and exchange of the whole set (131). The central
// manager's are taken only from the current central manager.
#ifndef QV_SCHEDD_RESERVATION_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_RESERVATION_INBOUND_TRANSACTIONS_H

#include "fwork/InboundCmTransAction.h"
#include "fwork/QvUserCommand.h"

// The owner is the checked user, never the name the request carries.
class MakeReservationInboundTransaction : public QvUserCommand {
public:
    MakeReservationInboundTransaction(QvStream& stream, Machine* machine) : QvUserCommand(stream, machine) {}
    void do_command() override;
};

class JobBindInboundTransaction : public InboundCmTransAction {
public:
    JobBindInboundTransaction(QvStream& stream, Machine* machine) : InboundCmTransAction(stream, machine) {}
    void do_command() override;
};

class ChangeReservationInboundTransaction : public InboundCmTransAction {
public:
    ChangeReservationInboundTransaction(QvStream& stream, Machine* machine)
        : InboundCmTransAction(stream, machine) {}
    void do_command() override;
};

class RemoveReservationInboundTransaction : public InboundCmTransAction {
public:
    RemoveReservationInboundTransaction(QvStream& stream, Machine* machine)
        : InboundCmTransAction(stream, machine) {}
    void do_command() override;
};

// What is queued to the central manager goes first.
class SendAllReservationsInboundTransaction : public InboundCmTransAction {
public:
    SendAllReservationsInboundTransaction(QvStream& stream, Machine* machine)
        : InboundCmTransAction(stream, machine) {}
    void log_trans_start() override;
    void do_command() override;
};

#endif

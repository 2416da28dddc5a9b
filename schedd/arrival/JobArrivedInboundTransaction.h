// A job from a submission command (code 34): the whole conversation is the
// daemon's job arrival. A user command, so that arrival can tie the job's
// owner to the connection's verified user.
#ifndef QV_SCHEDD_JOB_ARRIVED_INBOUND_TRANSACTION_H
#define QV_SCHEDD_JOB_ARRIVED_INBOUND_TRANSACTION_H

#include "fwork/QvUserCommand.h"

class JobArrivedInboundTransaction : public QvUserCommand {
public:
    JobArrivedInboundTransaction(QvStream& stream, Machine* machine)
        : QvUserCommand(stream, machine) {}
    void do_command() override;
};

#endif

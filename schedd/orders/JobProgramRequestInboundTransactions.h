// What a job's programs ask of the daemon through the API: whether a job
// still exists (72), the completion of an interactive job whose submitting
// program has ended (89), and the removal, vacate, hold or signal of a
// step or of every step of a job (220). User commands; the bodies
// (WmDaemon::jobCheckRequest and the two after it) answer every refusal.
#ifndef QV_SCHEDD_JOB_PROGRAM_REQUEST_INBOUND_TRANSACTIONS_H
#define QV_SCHEDD_JOB_PROGRAM_REQUEST_INBOUND_TRANSACTIONS_H

#include "fwork/InboundTransAction.h"

class JobCheckInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

class CompleteJobInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

class JobControlSignalInboundTransaction : public InboundTransAction {
public:
    using InboundTransAction::InboundTransAction;
    void do_command() override;
};

#endif

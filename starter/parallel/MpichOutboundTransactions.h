// What the MPICH manager sends: the master's listen port (164) and the
// step's end (166) to the job-queue daemon, and a task's exit (168) from a
// slave starter to the master starter. Each is one record; none reads an
// answer.
#ifndef QV_STARTER_MPICH_OUTBOUND_TRANSACTIONS_H
#define QV_STARTER_MPICH_OUTBOUND_TRANSACTIONS_H

#include "StarterOutboundTransaction.h"
#include "util/String.h"

// Up to 4 retries; the last failure leaves cmd_status at RC_FAIL.
class MpichReadyOutboundTransaction : public StarterOutboundTransaction {
public:
    // `step_id` stays the caller's for the send.
    MpichReadyOutboundTransaction(int master_port, string* step_id);
    void do_command() override;

    int master_port;
    string* step_id;
};

// Up to 3 retries; nobody waits for the outcome.
class MpichTerminateStepOutboundTransaction : public StarterOutboundTransaction {
public:
    MpichTerminateStepOutboundTransaction(const string& error_msg, const string& step_id);
    void do_command() override;

    string error_msg;
    string step_id;
};

// Three attempts in all, whether the task was signalled or not: the master
// counts every exit. A signalled task's status that never arrives removes
// the step here (the master cannot be reached); another is dropped.
class SendTaskStatusOutboundTransaction : public StarterOutboundTransaction {
public:
    SendTaskStatusOutboundTransaction(int task_id, int task_exit_code, int limit_exceeded);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

    int task_id;
    int task_exit_code;
    int limit_exceeded;
};

#endif

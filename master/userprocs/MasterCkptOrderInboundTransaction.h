// A checkpoint order (94) for a step of the checkpoint/restart product,
// from a daemon (the command table admits no other sender). The order's
// checks come first; an abort interrupts the step's running helper; any
// other order tells the requesting start daemon that the checkpoint
// started, runs the checkpoint helper as the step's user on a thread of its
// own and reports its outcome to the step's job-queue daemon. The start
// notices go only to the machine the order came from (the connection's
// verified sender). The thread holds a reference on the transaction.
#ifndef QV_MASTER_MASTER_CKPT_ORDER_INBOUND_TRANSACTION_H
#define QV_MASTER_MASTER_CKPT_ORDER_INBOUND_TRANSACTION_H

#include <time.h>

#include "job/CkptInboundTransactions.h"
#include "util/String.h"

class QvMachine;
class StasisnetCkptParms;

class MasterCkptOrderInboundTransaction : public CkptOrderInboundTransaction {
public:
    MasterCkptOrderInboundTransaction(QvStream& stream, Machine* machine);
    ~MasterCkptOrderInboundTransaction() override;

    void do_command() override;
    static void ckptProcessThread(void* transaction);

private:
    void runCkptProcess();
    // The reason of the first check that fails, and the source line of
    // that check; null when the order passes. `step_known`: the step
    // identifier was received.
    const char* checkOrder(int& line, bool& step_known);

    string _step_id;
    time_t _ckpt_start_time = 0;
    QvMachine* _startd_machine = nullptr;  // not owned (the machine registry's)
    QvMachine* _schedd_machine = nullptr;  // not owned
    StasisnetCkptParms* _ckpt_parms;       // one reference held

    // Read in do_command, under the configuration lock, for the thread.
    string starter_program;
    string log_directory;
    bool stsn_log = false;
};

#endif

// The transactions the master relays control orders with. A relay order
// (45 drain, 46 resume, 47 flush, 48 suspend, 61 accounting event, 85 and
// 86 class drain and resume, 170 and 229 log and lock dumps) sends either
// nothing or the control parameters, reads no answer, and is retried by its
// queue, except the dumps, which are dropped after a failed attempt. An
// on/off switch (111 logs, 112 saving of logs, 113 accounting, 145
// reservation accounting) sends one integer element and reads the
// receiver's int back, whatever its value; it is tried at most four times.
// The queue they are placed on owns them.
#ifndef QV_MASTER_RELAY_TRANSACTIONS_H
#define QV_MASTER_RELAY_TRANSACTIONS_H

#include "fwork/OutboundTransAction.h"

class CtlParms;

class RelayedControlCommand : public OutboundTransAction {
public:
    // `parms` (null for an empty body) gets a reference of its own.
    RelayedControlCommand(int code, int destination, CtlParms* parms = nullptr);
    ~RelayedControlCommand() override;
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    CtlParms* ctlparms;
};

class BinaryControlCommand : public OutboundTransAction {
public:
    enum { RETRIES = 3 };
    BinaryControlCommand(int code, int destination, int on);
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    int _on_off;
    int retries_left = RETRIES;
};

#endif

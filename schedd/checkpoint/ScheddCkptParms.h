// The daemon's checkpoint order: the parameters a received order (94)
// carries, the order thread that passes it on to the start daemon of the
// step's first machine, and the reports of a refused, failed or
// undeliverable order to whoever waits for it. A CkptParms living by its
// count: the order's handler holds one reference, which the order thread
// takes over; each transaction that carries it holds one more.
#ifndef QV_SCHEDD_SCHEDD_CKPT_PARMS_H
#define QV_SCHEDD_SCHEDD_CKPT_PARMS_H

#include "job/CkptParms.h"
#include "util/String.h"

class CkptUpdateData;
class RemoteCmdParms;
class ScheddStep;

// The retry limit of the checkpoint orders and updates this daemon sends.
const int CKPT_RETRY_LIMIT = 3;
// The step lookups of checkpoint orders and updates.
extern const char* const CKPT_ORDER_LABEL;

class ScheddCkptParms : public CkptParms {
public:
    explicit ScheddCkptParms(CmdType type) : CkptParms(type) {}

    // Thread body: finds the step again, queues the order (startCkpt)
    // under its lock and writes the job log record; consumes the
    // reference on `parms` the thread was started with.
    static void runCkptOrder(void* parms);
    // With the step lock held: the order to the start daemon of the
    // step's first machine, the checkpoint start (215) to all its
    // machines, and the step stored while a checkpoint is pending.
    void startCkpt(ScheddStep* ss);
    // Tells a waiting requester (port not negative) that the order was
    // refused or failed, with `text`: to its host's "API" port, or, for a
    // waiting order of another cluster, to the job-queue daemon through
    // which it came.
    void sendStartError(const string& text);
    // The order could not be delivered: a start daemon's flush vacates the
    // step; else a waiting requester is told and the marks are cleared.
    void ckptOrderFailure() override;

    string primary_machine;  // the machine the order was queued to
};

// Sends `update` to whoever waits for a checkpoint's result: the "API"
// port `port` on `host`, or, with `remote` (copied into the update), the
// remote inbound job-queue daemon it names. Nothing when the port is
// negative. `unknown_text` is logged (with the step id and the host) when
// there is no machine to send to.
void sendCkptResult(CkptUpdateData* update, const string& host, int port, const RemoteCmdParms* remote,
                    const char* unknown_text);

#endif

// One job of a failed job-queue daemon's spool, from the move-spool
// command (code 156, an administrator's): the header (last job, the
// command's API port, the failed daemon's host), the job, for a batch job
// its executables and job command file; an answer after each. The daemon
// takes the job over under a new store key, makes itself its manager and
// waits while the job's manager is told; the command gets the job's result
// separately (MoveSpoolReturnData on its API port).
#ifndef QV_SCHEDD_MOVE_SPOOL_JOBS_INBOUND_TRANSACTION_H
#define QV_SCHEDD_MOVE_SPOOL_JOBS_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class QvMachine;
class ScheddJob;
class WmJob;

class MoveSpoolJobsInboundTransaction : public InboundTransAction {
public:
    MoveSpoolJobsInboundTransaction(QvStream& stream, Machine* machine);
    void do_command() override;

private:
    // The records after the job's; false when a result has been sent and
    // the job must go again.
    bool receiveFiles(WmJob* job);
    // The result of the job to the command before the job records where.
    void result(WmJob* job, int rc, const string& text, int delete_job);

    int ack = 1;
    int cmd = -1;
    string my_hostname;
    string jid;
    string message;
    QvMachine* myMachine = nullptr;
    ScheddJob* sj = nullptr;
    WmJob* job = nullptr;
    int last_job = 0;
    int api_port = 0;
    string orig_schedd_host;
};

#endif

// One job of a spool move (MoveSpoolJobsCmd) to the target job-queue
// daemon, one connection each: the header (last job flag, the listener's
// port, the failed daemon's host), the job, and for a batch job its
// executables and job command file from the failed spool; each row
// answered by one int. The job's outcome comes apart, to the listener.
#ifndef QV_QVRAPI_API_MOVESPOOL_MOVE_SPOOL_JOBS_API_TRANSACTION_H
#define QV_QVRAPI_API_MOVESPOOL_MOVE_SPOOL_JOBS_API_TRANSACTION_H

#include <string>

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class Job;

class MoveSpoolJobsApiTransaction : public OutboundTransAction {
public:
    // `job` is the caller's and must outlive the transaction's delivery.
    MoveSpoolJobsApiTransaction(Job* job, int last_job, int api_port, const string& failed_host,
                                const string& spool);

    void do_command() override;
    ReInitRC_t reInit(int) override { return DEQUEUE; }

    // Whether the daemon took the job far enough to send its outcome (the
    // header and the job were read); when not, `why` says what failed.
    bool resultWillCome() const { return will_report; }
    const std::string& why() const { return reason; }

private:
    bool row(int& answer);
    bool fail(const std::string& text);

    Job* job;  // not owned
    int last_job;
    int api_port;
    string failed_host;
    string spool;
    bool will_report = false;
    std::string reason = "the job-queue daemon could not be reached";
};

#endif

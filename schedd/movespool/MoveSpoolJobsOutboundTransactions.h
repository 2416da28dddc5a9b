// The job-queue daemon that takes over a failed daemon's job tells the
// others (code 156 to each): the job's manager (the central manager for a
// job of the system's own scheduler, the resource manager for an outside
// scheduler's), then the start daemon of every machine of its active
// steps, then an interactive job's ZOR process. Each holds one reference
// on the job and finds the job's record again by its id, so a job taken
// out meanwhile is noticed, not touched.
#ifndef QV_SCHEDD_MOVE_SPOOL_JOBS_OUTBOUND_TRANSACTIONS_H
#define QV_SCHEDD_MOVE_SPOOL_JOBS_OUTBOUND_TRANSACTIONS_H

#include <atomic>
#include <ctime>
#include <memory>

#include "fwork/OutboundTransAction.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class QvMachine;
class ScheddJob;
class WmJob;

// The receiving handler's wait for its manager transaction: posted once,
// at the transaction's last end (an answer handled, the give-up, or a
// cancel or destruction that comes first), whatever the retries did.
struct MoveSpoolWait {
    Semaphore done{0, 0};
    std::atomic<bool> posted{false};
    std::atomic<int> succeeded{0};
    void post() {
        if (!posted.exchange(true)) done.v();
    }
};

class MoveSpoolJobsManagerOutboundTransaction : public OutboundTransAction {
public:
    enum Manager { CENTRAL_MANAGER, RESOURCE_MANAGER };
    enum { RETRY_MAX = 3 };

    MoveSpoolJobsManagerOutboundTransaction(Manager which, WmJob* job, const string& orig_schedd_host,
                                            int last_job, std::shared_ptr<MoveSpoolWait> wait);
    ~MoveSpoolJobsManagerOutboundTransaction() override;

    // Body: the job id, the failed daemon's host, this daemon's host; one
    // int answer. A stream failure is left to reInit.
    void do_command() override;
    // RETRY three times, then giveUp and DEQUEUE.
    ReInitRC_t reInit(int attempts) override;
    void cancel() override;
    // The manager cannot be reached (or is not known): the reset is asked
    // for and the machines are told all the same.
    void giveUp();

private:
    // The job's record, with a reference; null when the job is gone, which
    // has been settled then (result -33, the spool files cleared).
    ScheddJob* recordOrSettle(const char* label);
    void answered(int answer);
    void tellMachines(ScheddJob* sj, const char* label);
    void askForReset();

    Manager which;
    WmJob* job;  // one reference held
    string job_id;
    string orig_schedd_host;
    int last_job;
    int retry_count = 0;
    std::shared_ptr<MoveSpoolWait> wait;
};

class MoveSpoolJobsStartdOutboundTransaction : public OutboundTransAction {
public:
    enum { RETRY_MAX = 3 };

    MoveSpoolJobsStartdOutboundTransaction(WmJob* job, const string& step_id, time_t dispatch_time,
                                           int last_job, QvMachine* machine);
    ~MoveSpoolJobsStartdOutboundTransaction() override;

    // Body: the step id, this daemon's host and, to a start daemon above
    // version 159, the dispatch time; one int answer (1 updated, 2 the step
    // is not there, 3 it has ended there).
    void do_command() override;
    // RETRY three times, then the recovery of the step on the machine.
    ReInitRC_t reInit(int attempts) override;

private:
    void recover();

    WmJob* job;  // one reference held
    string job_id;
    string stepid;
    time_t dispatch_time;
    string message;
    int last_job;
    int retry_count = 0;
    QvMachine* machine;
};

class MoveSpoolJobsAPIOutboundTransaction : public OutboundTransAction {
public:
    enum { RETRY_MAX = 3 };

    explicit MoveSpoolJobsAPIOutboundTransaction(WmJob* job);
    ~MoveSpoolJobsAPIOutboundTransaction() override;

    // Body: the job id and this daemon's host; one int answer, 1 accepted.
    void do_command() override;
    // RETRY three times, then the interactive job is completed.
    ReInitRC_t reInit(int attempts) override;

private:
    WmJob* job;  // one reference held
    int retry_count = 0;
};

#endif

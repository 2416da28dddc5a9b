// The heartbeat of an interactive job: probes the port its submitting
// process listens on, every minute at first and less often as the job
// lives on (2, 5, then 10 minutes); when three attempts 1 s and 2 s apart
// all fail, the job is completed on a thread of its own.
#ifndef QV_SCHEDD_HEARTBEAT_TIMER_H
#define QV_SCHEDD_HEARTBEAT_TIMER_H

#include <ctime>

#include "thread/IntervalTimer.h"
#include "util/String.h"

class QvMachine;
class ScheddJob;

class HeartbeatTimer : public IntervalTimer {
public:
    enum {
        FIRST_INTERVAL_MS = 60000,
        NO_JOB_INTERVAL_MS = 3600000,
    };

    // Takes the job's id, submission time, API port and submitting machine
    // (looked up by the submit host's name); any of them missing is logged
    // and no heartbeating takes place.
    explicit HeartbeatTimer(ScheddJob* sj);
    ~HeartbeatTimer() override;

    void IntervalAction() override;
    // One probe with its retries; the job is completed when all fail.
    void connectToAPI();
    static void forceCompleteThread(void* jid, void* q_date);

    // Probes so far, plus one.
    int count() const { return heartbeat_count; }
    // The pause before the second and third attempts (seconds; tests
    // shorten nothing: the pauses are 1 and 2 s).
    static const int RETRY_PAUSES[2];

private:
    string jid;
    time_t q_date = 0;
    int port = -1;
    QvMachine* wm = nullptr;
    int heartbeat_count = 1;
};

#endif

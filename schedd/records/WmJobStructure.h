// The job-queue daemon's fields of a job: its own flag word and what a
// spool move needs, on the framework's Job. The daemon's job class (WmJob)
// is built on it. Only the job store codes these fields (22022, 22024);
// every other stream gets the framework's job as it is. The daemon's job
// lock ("Lock for Job %s") guards them, like the rest of the job.
#ifndef QV_SCHEDD_WM_JOB_STRUCTURE_H
#define QV_SCHEDD_WM_JOB_STRUCTURE_H

#include "job/Job.h"
#include "util/String.h"

class WmJobStructure : public Job {
public:
    // Bits of scheddFlags().
    enum : unsigned long long {
        // The job is in the daemon's job store: each change of the copy
        // bits below is written back to it.
        SCHEDD_HELD_IN_STORE = 0x1,
        // Copies of the job's input files exist for it in this cluster.
        SCHEDD_INPUT_FILE_COPIES = 0x2,
        // Copies of its output files exist.
        SCHEDD_OUTPUT_FILE_COPIES = 0x4,
        // Stored before its executables and job command file are in the
        // spool, and cleared once they are synced: a job read back with it
        // was cut off as it arrived and goes with its files.
        SCHEDD_ARRIVING = 0x8,
    };

    WmJobStructure() {}  // no flags, no spool move

    unsigned long long scheddFlags() const { return schedd_flags; }
    void scheddFlags(unsigned long long bits) { schedd_flags = bits; }
    // The store tells the job when it takes it in and lets it go: the
    // held-in-store bit follows.
    void heldInStore(bool held) override;

    // Steps of the job still to be moved during a spool move.
    int movespoolStepCount() const { return movespool_step_count; }
    void movespoolStepCount(int n) { movespool_step_count = n; }
    // The port and the machine a moved spool came from, set when the job
    // is taken over from it.
    int movespoolPort() const { return movespool_port; }
    void movespoolPort(int port) { movespool_port = port; }
    const string& movespoolHost() const { return movespool_host; }
    void movespoolHost(const string& host) { movespool_host = host; }
    // The move of the job has been completed (its result sent); under the
    // job's lock, never stored.
    bool movespoolCompleted() const { return movespool_completed; }
    void movespoolCompleted(bool done) { movespool_completed = done; }

    // Whether any step asks to be told of more than its errors: a
    // notification other than NOTIFY_ERROR and NOTIFY_NEVER. False for a
    // job without steps.
    bool jobNotification();

    // The job's coding, then 22022 and 22024 on the job store's stream.
    int encode(QvStream& stream) override;
    // 22022 (64-bit element) and 22024 (integer element); the others are
    // the job's.
    Element* fetch(QV_Specification id) override;
    Element* fetch(const char* name) override { return Job::fetch(name); }
    // Stores 22022 and 22024, the others as the job does; the element is
    // taken over. Always 1.
    int insert(QV_Specification id, Element* value) override;

private:
    unsigned long long schedd_flags = 0;
    int movespool_step_count = 0;
    int movespool_port = 0;
    string movespool_host;
    bool movespool_completed = false;
};

#endif

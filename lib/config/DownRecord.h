// The reliability (RAS) record of a daemon found down: an error about the
// host, reported by this process's host and program as
// "<host>:<program>", written to the default RAS module only when its
// environment is ready. The job-queue daemon's, start daemon's and region
// manager's downs each pass their own event id, subject and text.
#ifndef QV_CONFIG_DOWN_RECORD_H
#define QV_CONFIG_DOWN_RECORD_H

class string;

struct DownRecord {
    const char* event_id;  // "QV001000"
    const char* subject;   // "Quivr_schedd"
    // The message: `before`, the host's name, `after`.
    const char* before;
    const char* after;
};

extern const DownRecord SCHEDD_DOWN_RECORD;
extern const DownRecord STARTD_DOWN_RECORD;
extern const DownRecord REGION_MANAGER_DOWN_RECORD;

// `program`: the reporting daemon's name ("Quivr_resource_mgr"). The
// length of the text queued, -1 when nothing was written.
int writeDownRecord(const DownRecord& record, const string& host, const char* program);

#endif

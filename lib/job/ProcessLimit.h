// ProcessLimit: one of a step's eleven process limits (the system's resource
// numbers 0 "CPU" to 10 "LOCKS") as the starter applies it to a task, over
// the step's QvLimit of that resource. A value of -1 is "not given".
#ifndef QV_JOB_PROCESS_LIMIT_H
#define QV_JOB_PROCESS_LIMIT_H

#include "job/QvLimit.h"
#include "util/String.h"

class ProcessLimit {
public:
    enum { COUNT = 11 };

    ProcessLimit(int resource, long long hard_value, long long soft_value)
        : _resource(resource), _hard(hard_value), _soft(soft_value) {}
    explicit ProcessLimit(const QvLimit& limit) : ProcessLimit(limit.resource, limit.hard, limit.soft) {}

    int resource() const { return _resource; }
    long long hard() const { return _hard; }
    long long soft() const { return _soft; }
    // "CPU", "FSIZE", ... "LOCKS"; "" outside 0 to 10.
    const char* name() const { return resourceName(_resource); }
    static const char* resourceName(int resource);

    // Sets the calling process's limit: a value not given keeps the current
    // one, and a soft value above the hard one is brought down to it. 0; 1
    // with the reason in `detail` (step id and program name first).
    int set(const char* step_id, const char* program, string& detail) const;

private:
    int _resource;
    long long _hard;
    long long _soft;
};

#endif

/*
 * Applies one resource limit through the 64-bit rlimit calls. The present limit is read first, the
 * configured values are laid over it, and the pair is written back; a failure returns 1 with its
 * message in detail.
 */
#include "job/ProcessLimit.h"

#include <errno.h>
#include <string.h>

#include "util/ProcessCredentials.h"

namespace {

// Indexed by the resource number given to the kernel calls, so the order is fixed.
const char* const kNames[ProcessLimit::COUNT] = {"CPU", "FSIZE", "DATA",  "STACK",   "CORE", "RSS",
                                                 "NPROC", "NOFILE", "MEMLOCK", "AS", "LOCKS"};

rlim64_t asLimit(long long value, rlim64_t current) {
    return value < 0 ? current : (rlim64_t)value;
}

}  // namespace

const char* ProcessLimit::resourceName(int resource) {
    return resource >= 0 && resource < COUNT ? kNames[resource] : "";
}

int ProcessLimit::set(const char* step_id, const char* program, string& detail) const {
    if (_resource < 0 || _resource >= COUNT) {
        detail.sprintf("%s %s: no process limit has the resource number %d.\n", step_id, program, _resource);
        return 1;
    }
    struct rlimit64 limit;
    if (qv_linux_getrlimit64(_resource, &limit) != 0) {
        // Saved at once, because formatting the message may change errno.
        int err = errno;
        detail.sprintf("%s %s: the %s limit cannot be read, errno=%d [%s].\n", step_id, program, name(), err,
                       strerror(err));
        return 1;
    }
    limit.rlim_max = asLimit(_hard, limit.rlim_max);
    limit.rlim_cur = asLimit(_soft, limit.rlim_cur);
    // Unlimited is the largest value: unsigned comparison.
    if (limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    if (qv_linux_setrlimit64(_resource, &limit) != 0) {
        int err = errno;
        detail.sprintf("%s %s: the %s limit cannot be set to %lld (soft) and %lld (hard), errno=%d [%s].\n", step_id,
                       program, name(), (long long)limit.rlim_cur, (long long)limit.rlim_max, err, strerror(err));
        return 1;
    }
    return 0;
}

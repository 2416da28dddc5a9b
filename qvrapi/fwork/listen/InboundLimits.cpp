/*
 * Holds one process-wide set of inbound limits, read from the configuration, installed under a
 * lock and handed out as copies.
 */
#include "fwork/InboundLimits.h"

#include <sys/resource.h>

#include "config/Configuration.h"
#include "fwork/DecodeBudget.h"
#include "thread/Mutex.h"

namespace {
Mutex& limitsLock() {
    // Allocated once and never deleted, so threads still running at process exit can use it.
    static Mutex* lock = new Mutex;
    return *lock;
}
InboundLimits& installed() {
    static InboundLimits* limits = new InboundLimits;
    return *limits;
}
}  // namespace

InboundLimits InboundLimits::current() {
    MutexLock hold(limitsLock());
    return installed();
}

void InboundLimits::install(const InboundLimits& limits) {
    MutexLock hold(limitsLock());
    installed() = limits;
    // Still under the lock, so concurrent installs cannot pair one's limits with another's byte
    // budget. A negative setting becomes 0 rather than wrapping to a huge size_t.
    DecodeBudget::setProcessBytes(limits.process_bytes > 0 ? (size_t)limits.process_bytes : 0);
}

InboundLimits InboundLimits::fromConfiguration(const Configuration& config) {
    InboundLimits limits;
    limits.first_header_seconds = config.integer("INBOUND_FIRST_HEADER_TIMEOUT");
    limits.idle_seconds = config.integer("INBOUND_IDLE_TIMEOUT");
    limits.transaction_seconds = config.integer("INBOUND_TRANSACTION_TIMEOUT");
    limits.max_connections = config.integer("MAX_INBOUND_CONNECTIONS");
    limits.transaction_bytes = config.integer("MAX_INBOUND_TRANSACTION_BYTES");
    limits.process_bytes = config.integer("MAX_INBOUND_BYTES");
    return limits;
}

int InboundLimits::connectionCap() const {
    int cap = max_connections > 0 ? max_connections : 1;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // Connections get at most half the soft descriptor limit: with 1024 files, a setting of
        // 2000 yields 512. The result is never below 1.
        rlim_t half = files.rlim_cur / 2;
        if ((rlim_t)cap > half) cap = half > 0 ? (int)half : 1;
    }
    return cap;
}

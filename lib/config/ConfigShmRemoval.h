// Removal of the configuration segments of an installation from this host,
// with their semaphore sets: the configurator's -d, its -u when no master
// runs, and the sweep of stale segments when a publishing run starts on an
// unpublished one. Runs in the configurator's one thread.
#ifndef QV_CONFIG_CONFIG_SHM_REMOVAL_H
#define QV_CONFIG_CONFIG_SHM_REMOVAL_H

#include <sys/types.h>

#include <vector>

#include "config/QvShmConfig.h"

// The keyed shared-memory segments of the host (key neither 0 nor all
// ones): their keys and ids, read from the kernel's table.
struct ShmTableEntry {
    key_t key;
    int id;
};
std::vector<ShmTableEntry> listKeyedShm();

// Removes every segment of `installation` except the one of key `keep` (0
// keeps none), and each one's semaphore set, taking its lock first so that
// a publishing run is never cut short. Segments that are not ours are
// logged and left alone. A segment still attached is given one wait of
// `attachedWaitMs`, then removed all the same (the system keeps it until
// the last process detaches). Adds what it removed to the counters when
// they are given; every failure is logged and the next segment taken.
// Always 0.
int removeConfigShm(const QvShmInstallation& installation, key_t keep, int* semaphores,
                    int* segments, int attachedWaitMs = 5000);

#endif

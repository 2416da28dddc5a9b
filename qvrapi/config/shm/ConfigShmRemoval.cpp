// Removal of configuration segments. The table is read from the kernel
// rather than from a shell pipeline: the configurator runs set-user-id
// root, and a pipeline would run whatever the caller's PATH names.
#include "config/ConfigShmRemoval.h"

#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "thread/BlockingScope.h"
#include "thread/Env.h"
#include "util/DebugFlags.h"
#include "util/Dprintf.h"
#include "util/QvError.h"

namespace {

const char* const OPERATION = "int QvConfigToShm::deleteShm(key_t, int*, int*)";
const DebugFlags D_CONFIG_SHM = (DebugFlags)0x80000;

union semun_arg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// errno is copied first, since formatting and writing the message may change it.
void logShmctl() {
    int err = errno;
    dprintfx(D_CONFIG_SHM, "%s: Error occurs while invoking shmctl! errno = %d [%s].\n", OPERATION, err,
             strerror(err));
}

// Attaches and checks the segment; the handle is left detached.
bool checkedOurs(QvShmConfig& handle) {
    // A segment that cannot be attached counts as not ours, so the caller leaves it alone instead
    // of removing it unchecked.
    try {
        handle.attachShm();
    } catch (QvError* error) {
        delete error;
        return false;
    }
    bool ours = handle.verifyShm() != 0;
    // Detached at once, or this run's own attachment would show up in shm_nattch when the caller
    // looks for remaining users.
    handle.detachShm();
    return ours;
}

}  // namespace

std::vector<ShmTableEntry> listKeyedShm() {
    std::vector<ShmTableEntry> entries;
    struct shm_info info;
    // SHM_INFO returns the highest index in use, hence the inclusive loop bound. On failure it
    // returns -1, the loop does not run and the list is empty.
    int highest = shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&info));
    for (int index = 0; index <= highest; index++) {
        struct shmid_ds ds;
        // SHM_STAT takes a table index, not an id, and returns the id. Indexes without a segment
        // fail and are passed over.
        int id = shmctl(index, SHM_STAT, &ds);
        if (id < 0) continue;
        key_t key = ds.shm_perm.__key;
        if (key == 0 || key == (key_t)0xffffffff) continue;
        entries.push_back({key, id});
    }
    return entries;
}

int removeConfigShm(const QvShmInstallation& installation, key_t keep, int* semaphores, int* segments,
                    int attachedWaitMs) {
    if (semaphores) *semaphores = 0;
    if (segments) *segments = 0;
    // Key 0 is never listed, so a `keep` of 0 matches no entry and spares none of ours.
    for (const ShmTableEntry& entry : listKeyedShm()) {
        if (entry.key == keep) continue;
        struct shmid_ds ds;
        // The list is a snapshot: a segment may have gone since, which is logged and does not stop
        // the run.
        if (shmctl(entry.id, IPC_STAT, &ds) != 0) {
            logShmctl();
            continue;
        }
        key_t key = ds.shm_perm.__key;
        // With no IPC_CREAT this only looks the set up. ENOENT leaves sem_id at -1 and the segment
        // can still be removed, while an error such as EACCES skips it.
        int sem_id = semget(key, 0, 0);
        if (sem_id < 0 && errno != EINVAL && errno != ENOENT) {
            int err = errno;
            dprintfx(D_CONFIG_SHM, "%s: Error occurs while invoking semget! errno = %d [%s].\n", OPERATION,
                     err, strerror(err));
            continue;
        }
        dprintfx(D_CONFIG_SHM, "key: 0x%08x, sem_id = %d, shm_id = %d\n", (unsigned)key, sem_id, entry.id);

        QvShmConfig handle(key, SHM_READ, installation);
        bool ours = checkedOurs(handle);
        if (ours && sem_id >= 0) {
            // A publishing run holds the lock for its whole run: wait for it,
            // then look again, since it may have made the key another's.
            try {
                handle.lock();
                ours = checkedOurs(handle);
            } catch (QvError* error) {
                error->explain(D_CONFIG_SHM);
                delete error;
                ours = false;
            }
        }
        // The handle finds its segment by key, the entry by id. If the key was given to a newer
        // segment since the listing, the ids differ and neither is touched.
        if (!ours || handle.shmId() != entry.id) {
            dprintfx(D_CONFIG_SHM, "The shm %d/0x%08x is not belong to QV, ignor it.\n", entry.id,
                     (unsigned)key);
            continue;
        }
        // Done before the wait, so the segment no longer carries the published mode while its
        // users get time to detach.
        handle.setShmMode(QvShmConfig::MODE_UNPUBLISHED);

        if (shmctl(entry.id, IPC_STAT, &ds) != 0) {
            logShmctl();
            continue;
        }
        if (ds.shm_nattch > 0) {
            dprintfx(D_CONFIG_SHM, "Waiting for the shm %d(0x%08x)...\n", entry.id, (unsigned)key);
            if (attachedWaitMs > 0) {
                BlockingScope pause;
                Env::current().sleepMs(attachedWaitMs);
            }
            if (shmctl(entry.id, IPC_STAT, &ds) != 0) {
                logShmctl();
                continue;
            }
            // One wait is all they get. IPC_RMID then only marks the segment, and the kernel frees
            // the memory at the last detach.
            if (ds.shm_nattch > 0)
                dprintfx(D_CONFIG_SHM,
                         "WARNING: The shm %d(0x%08x) is still been attached with bad behave process.\n",
                         entry.id, (unsigned)key);
        }
        // The segment goes before its semaphore set, so that a failed removal leaves the two
        // together.
        if (shmctl(entry.id, IPC_RMID, nullptr) != 0) {
            logShmctl();
            continue;
        }
        if (segments) (*segments)++;
        if (sem_id >= 0) {
            semun_arg arg;
            arg.val = 0;
            if (semctl(sem_id, 0, IPC_RMID, arg) != 0) {
                int err = errno;
                dprintfx(D_CONFIG_SHM, "%s: Error occurs while invoking semctl! errno = %d [%s].\n",
                         OPERATION, err, strerror(err));
            } else if (semaphores) {
                (*semaphores)++;
            }
        }
    }
    // Failures on single segments are logged and skipped, so a caller sees them only as lower
    // counts.
    return 0;
}

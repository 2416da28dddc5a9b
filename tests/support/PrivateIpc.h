// Test helpers of the segment tests: a private IPC namespace for the test
// process (the sweep removes every configuration segment it can see), and
// datums made from text.
#ifndef QV_QVRAPI_SHM_SHM_TEST_SUPPORT_H
#define QV_QVRAPI_SHM_SHM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fwork/NetStream.h"

// Moves the whole test process into a fresh IPC namespace, once. Needs root;
// the callers skip without it.
inline bool privateIpcNamespace() {
    static int state = -1;
    if (state < 0) state = (geteuid() == 0 && unshare(CLONE_NEWIPC) == 0) ? 1 : 0;
    return state == 1;
}

#define QV_NEED_PRIVATE_IPC()                                                       \
    do {                                                                            \
        if (!privateIpcNamespace()) GTEST_SKIP() << "needs root for an IPC namespace"; \
    } while (0)

// Removes every segment and semaphore set of the private namespace, so
// that a key that comes back (a scratch file reusing an inode) finds
// nothing of an earlier test.
inline void clearPrivateIpc() {
    if (!privateIpcNamespace()) return;
    struct shm_info info;
    int highest = shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&info));
    for (int i = 0; i <= highest; i++) {
        struct shmid_ds ds;
        int id = shmctl(i, SHM_STAT, &ds);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    struct seminfo sinfo;
    int top = semctl(0, 0, SEM_INFO, &sinfo);
    for (int i = 0; i <= top; i++) {
        struct semid_ds ds;
        int id = semctl(i, 0, SEM_STAT, &ds);
        if (id >= 0) semctl(id, 0, IPC_RMID);
    }
}

// A datum owning a malloc'd copy of `text`.
struct OwnedDatum {
    datum d;
    explicit OwnedDatum(const std::string& text) {
        d.dsize = (int)text.size();
        d.dptr = (char*)malloc(text.size() ? text.size() : 1);
        if (!text.empty()) memcpy(d.dptr, text.data(), text.size());
    }
    ~OwnedDatum() { free(d.dptr); }
    OwnedDatum(const OwnedDatum&) = delete;
    OwnedDatum& operator=(const OwnedDatum&) = delete;
};

#endif

// Removal of the installation's segments: the kept key, foreign segments,
// a segment without a semaphore set, one still attached.
#include "config/ConfigShmRemoval.h"

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "support/PrivateIpc.h"
#include "support/ScratchDir.h"

namespace {

// Takes the steps of a real publication in their order, lock, attach, source data, mode, but with
// no sources and no buffers. The segment and its semaphore set outlive the handle, which ends
// here.
void publishEmpty(key_t key, const QvShmInstallation& inst) {
    QvShmConfig shm(key, SHM_WRITE, inst);
    shm.lock();
    shm.attachShm();
    std::vector<const datum*> none;
    shm.updateConfigSourceData({}, none);
    shm.setShmMode(QvShmConfig::MODE_PUBLISHED);
}

TEST(ConfigShmRemovalTest, RemovesOursExceptTheKeptKeyAndLeavesForeignOnes) {
    QV_NEED_PRIVATE_IPC();
    ScratchDir dir;
    std::string master = dir.write("Quivr.cfg", "");
    QvShmInstallation inst;
    inst.master_file = master.c_str();
    inst.machine_name = "hostA";
    QvShmInstallation other = inst;
    // The keys below all derive from the same master file, so only the installation recorded in
    // the segment sets this one apart.
    other.master_file = "/etc/another.cfg";

    key_t kept = generateShmKey(master.c_str(), 1);
    key_t stale = generateShmKey(master.c_str(), 2);
    key_t bare = generateShmKey(master.c_str(), 3);       // no semaphore set
    key_t attached = generateShmKey(master.c_str(), 4);   // a reader stays attached
    key_t theirs = generateShmKey(master.c_str(), 5);     // another installation
    key_t plain = generateShmKey(master.c_str(), 6);      // not a configuration segment
    for (key_t k : {kept, stale, bare, attached}) publishEmpty(k, inst);
    publishEmpty(theirs, other);
    int bare_sem = semget(bare, 0, 0);
    ASSERT_GE(bare_sem, 0);
    // Only the set is removed; the segment under the same key stays.
    ASSERT_EQ(semctl(bare_sem, 0, IPC_RMID), 0);
    // A plain segment under one of our own keys: the key alone must not be enough to have it
    // removed.
    int plain_id = shmget(plain, 4096, IPC_CREAT | 0744);
    ASSERT_GE(plain_id, 0);
    QvShmConfig reader(attached, SHM_READ, inst);
    // Stays attached through the removal, so the call has to use up its 50 ms wait and then remove
    // the segment regardless.
    reader.attachShm();

    int semaphores = -1, segments = -1;
    EXPECT_EQ(removeConfigShm(inst, kept, &semaphores, &segments, 50), 0);
    // These are stale, bare and attached. Only two sets go with them, as the one of bare was
    // removed above.
    EXPECT_EQ(segments, 3);
    EXPECT_EQ(semaphores, 2);
    EXPECT_GE(shmget(kept, 0, 0), 0);
    EXPECT_GE(semget(kept, 0, 0), 0);
    for (key_t k : {stale, bare, attached}) {
        // Once marked for removal, a segment can no longer be found by key, even while the reader
        // still has it attached.
        EXPECT_LT(shmget(k, 0, 0), 0);
        EXPECT_LT(semget(k, 0, 0), 0);
    }
    EXPECT_GE(shmget(theirs, 0, 0), 0);
    EXPECT_EQ(shmget(plain, 0, 0), plain_id);

    // Keep 0 keeps none of ours.
    EXPECT_EQ(removeConfigShm(inst, 0, &semaphores, &segments, 50), 0);
    // Only the kept one was left. The counts start again at each call, so this is 1 and not 4.
    EXPECT_EQ(segments, 1);
    EXPECT_LT(shmget(kept, 0, 0), 0);
    clearPrivateIpc();
}

}  // namespace

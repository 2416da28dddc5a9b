// A handle on the configuration segment of one key and its semaphore set.
// The configurator writes through it (SHM_WRITE: lock, attach, which creates
// a missing segment unpublished, write, publish with mode 0744); every
// other program reads through it (SHM_READ) without taking the lock, which
// readers cannot take on a published set: they copy between two looks at
// the header's sequence and retry a bounded number of times. A handle is
// used by one thread; its destructor detaches and unlocks but never removes
// anything. Failures of create, lock and attach are thrown as QvError*.
#ifndef QV_CONFIG_QV_SHM_CONFIG_H
#define QV_CONFIG_QV_SHM_CONFIG_H

#include <sys/ipc.h>
#include <sys/types.h>

#include <stdint.h>
#include <vector>

#include "config/ConfigSourceFile.h"
#include "config/QvShmLayout.h"
#include "util/String.h"

struct datum;

enum QvShmAccess { SHM_READ = 0, SHM_WRITE = 1 };

// The installation a segment belongs to: two installations on one host
// (tests, private installations) never take each other's segments.
struct QvShmInstallation {
    string master_file;
    string machine_name;
};

// What a reader copied out of a published segment.
struct QvShmBuffer {
    int type = 0;
    std::vector<char> bytes;
};
struct QvShmSnapshot {
    uint64_t generation = 0;  // publications of the segment so far
    int64_t published_time = 0;
    QvShmInstallation installation;
    std::vector<ConfigSourceFile> sources;
    std::vector<QvShmBuffer> buffers;
};

class QvShmConfig {
public:
    // Permission bits of a published segment and of one being written.
    enum { MODE_PUBLISHED = 0744, MODE_UNPUBLISHED = 0700 };

    // Nothing is touched before lock or attachShm. `installation` is what
    // the header must name (SHM_WRITE writes it into a new segment).
    QvShmConfig(key_t key, QvShmAccess access, const QvShmInstallation& installation);
    ~QvShmConfig();
    QvShmConfig(const QvShmConfig&) = delete;
    QvShmConfig& operator=(const QvShmConfig&) = delete;

    key_t key() const { return shm_key; }
    int shmId() const { return shm_id; }
    int semId() const { return sem_id; }
    bool attached() const { return base != nullptr; }
    bool locked() const { return is_locked; }

    // Takes the writer's lock (the set is made when missing, with SEM_UNDO
    // so that a killed holder frees it). Waits at most lockTimeoutMs.
    // Throws QvError* on a semaphore set that is not ours, a time-out or a
    // failed call.
    void lock();
    void unlock();

    // SHM_WRITE: attaches the key's segment for writing, creating it (mode
    // 0700, header with this installation, nothing published) when there
    // is none; needs the lock. SHM_READ: attaches an existing segment read
    // only. Throws QvError* when there is no segment to read, it is not
    // ours, or a call fails.
    void attachShm();
    void detachShm();

    // 1 when the attached segment is one of ours: made and owned by root,
    // mode 0744 or 0700, our magic and layout version, this installation;
    // its semaphore set, when it has one, made and owned by root. 0
    // otherwise (or when not attached).
    int verifyShm();
    // 0 and the segment's permissions; -1 when the key has no segment.
    int getShmPerm(struct ipc_perm& perm);

    // Writing (attached with SHM_WRITE and locked). updateConfigSourceData
    // starts a publication: it makes the segment large enough for the
    // statistics and the buffers about to be written (removing and making
    // it again under the same key when it is too small), marks the header
    // as being written and stores the statistics; writeBuffer stores the
    // next buffer; setShmMode(0744) ends the publication and publishes.
    void updateConfigSourceData(const std::vector<ConfigSourceFile>& sources,
                                const std::vector<const datum*>& buffers);
    void writeBuffer(const datum& buffer, int type);
    // Sets the permission bits of the segment and of its semaphore set;
    // ends a publication in progress. 0, or -1 when a call fails.
    int setShmMode(int mode);

    // Copies out the segment's published content, retrying while a writer
    // is at work (at most readRetries times, a few milliseconds apart). 0,
    // -1 when it is not published or stayed busy, -2 when the writer
    // replaced it (look the key up again).
    int readSnapshot(QvShmSnapshot& out);

    // 1 when the segment is published, whole, and every file it was read
    // from is still as it was (path, inode, size, modification time). A
    // database it was read from must still hold the recorded change stamp
    // and time; one that cannot be asked counts as unchanged (logged), so
    // an outage never takes the configuration away, and so does one this
    // process may not ask (neither root nor `admin_user`), without a line.
    // A configuration host's database stamp is the same: its master is
    // asked (ConfigStatsCmd, on a connection of this call's own).
    int isUpToDate(const string& admin_user = string());
    // The header's sequence / 2: publications so far; 0 when not attached.
    uint64_t generation() const;

    // Bounds of the waits, for tests.
    static int lockTimeoutMs;
    static int readRetries;

private:
    void ensureSemaphore();
    void createSegment(uint64_t size, uint64_t sequence);
    void throwError(const char* what, int err);

    key_t shm_key;
    QvShmAccess access;
    QvShmInstallation installation;
    int shm_id = -1;
    int sem_id = -1;
    bool sem_created = false;
    bool segment_ours = false;  // the segment was made here or verified
    bool is_locked = false;
    char* base = nullptr;
    bool writing = false;
    uint64_t write_offset = 0;
};

// A key from the key path name of the installation and a seed (one byte):
// ftok of the file. Throws QvError* when the file cannot be used.
key_t generateShmKey(const char* pathname, int seed);

#endif

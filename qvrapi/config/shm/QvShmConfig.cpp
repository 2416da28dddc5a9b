// The configuration segment handle: the writer's lock and publication and
// the readers' copy between two looks at the sequence.
#include "config/QvShmConfig.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "config/ConfigStatsOutboundConfiguratorTx.h"
#include "config/DirectConfigExchange.h"
#include "db/ConfigDatabase.h"
#include "fwork/NetStream.h"
#include "thread/BlockingScope.h"
#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/UserLookup.h"

// Two minutes for one wait in lock(). The wait can run a second time if the semaphore had to be
// given its first value.
int QvShmConfig::lockTimeoutMs = 120 * 1000;
// With the 5 ms pause between attempts, 200 retries let a reader wait about one second for a
// writer to finish.
int QvShmConfig::readRetries = 200;

namespace {

// The fourth argument of semctl, which the calling program has to define itself.
union semun_arg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Size of a first segment and also the unit to which larger ones are rounded up.
const uint64_t INITIAL_SIZE = 64 * 1024;

// Rounds up to a multiple of 8: 13 becomes 16, 16 stays 16.
uint64_t align8(uint64_t n) { return (n + 7) & ~(uint64_t)7; }

// Only the nine permission bits are compared. Segments and semaphore sets carry one of these two
// modes, and a different one marks the object as foreign.
bool oursMode(mode_t mode) {
    int bits = mode & 0777;
    return bits == QvShmConfig::MODE_PUBLISHED || bits == QvShmConfig::MODE_UNPUBLISHED;
}

// The acquire load keeps later reads of the data from moving ahead of it. It pairs with the
// release store in setShmMode that ends a publication.
uint64_t loadSequence(const QvShmHeader* header) {
    return __atomic_load_n(&header->sequence, __ATOMIC_ACQUIRE);
}

// Cuts the text to room - 1 bytes and ends it with a zero byte; room must be at least 1. Callers
// refuse overlong names and paths beforehand, because a cut one would no longer match its
// original.
void copyText(char* to, size_t room, const string& text) {
    size_t length = (size_t)text.length();
    size_t n = length < room - 1 ? length : room - 1;
    memcpy(to, text.c_str(), n);
    to[n] = '\0';
}

// The field comes from shared memory and may lack its zero byte, so strnlen bounds the scan. Equal
// lengths are required before memcmp, which therefore stays inside the field.
bool sameText(const char* field, size_t room, const string& text) {
    size_t length = (size_t)text.length();
    return strnlen(field, room) == length && memcmp(field, text.c_str(), length) == 0;
}

}  // namespace

// Touches no system object yet. A writer then calls lock, attachShm, updateConfigSourceData,
// writeBuffer for each buffer, and setShmMode; a reader needs only attachShm and readSnapshot.
QvShmConfig::QvShmConfig(key_t key, QvShmAccess access, const QvShmInstallation& installation)
    : shm_key(key), access(access), installation(installation) {}

QvShmConfig::~QvShmConfig() {
    // A publication left unfinished keeps its odd sequence: readers never
    // take it for whole, and the next writer finds the segment not current.
    if (attached()) verifyShm();
    detachShm();
    if (sem_created && !segment_ours && sem_id >= 0) {
        // A set made for a key whose segment turned out not to be ours.
        semun_arg arg;
        arg.val = 0;
        semctl(sem_id, 0, IPC_RMID, arg);
        // The lock went away with the set, so unlock() must not operate on the removed id.
        is_locked = false;
    }
    unlock();
}

// Does not return, and callers rely on that by going straight on after their check. An err of 0
// selects the text for an object that exists but fails the ownership checks. A pointer is thrown,
// so handlers must catch QvError*.
void QvShmConfig::throwError(const char* what, int err) {
    throw new QvError("%s: %s for the configuration segment of key 0x%08x: %s\n", dprintf_command(),
                      what, (unsigned)shm_key, err ? strerror(err) : "not a segment of this installation");
}

void QvShmConfig::ensureSemaphore() {
    if (sem_id >= 0) return;
    // IPC_EXCL lets exactly one process be the maker, and only the maker sets the first value.
    // With a plain IPC_CREAT, a latecomer could reset a semaphore that is already held.
    int id = semget(shm_key, 1, IPC_CREAT | IPC_EXCL | MODE_UNPUBLISHED);
    if (id >= 0) {
        semun_arg arg;
        // 1 means free: taking the lock brings it to 0, and a second taker waits.
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) != 0) {
            // Saved before the cleanup call can overwrite errno. The set is removed because others
            // would find it without a usable first value and wait on it.
            int err = errno;
            arg.val = 0;
            semctl(id, 0, IPC_RMID, arg);
            throwError("Cannot set up the semaphore set", err);
        }
        sem_id = id;
        sem_created = true;
        return;
    }
    if (errno != EEXIST) throwError("Cannot create the semaphore set", errno);
    id = semget(shm_key, 1, 0);
    if (id < 0) throwError("Cannot find the semaphore set", errno);
    struct semid_ds ds;
    semun_arg arg;
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) != 0) throwError("Cannot read the semaphore set", errno);
    // Created and owned by root, with one of the two known modes and exactly one semaphore;
    // otherwise another program's set on the same key would serve as the lock.
    if (ds.sem_perm.cuid != 0 || ds.sem_perm.uid != 0 || !oursMode(ds.sem_perm.mode) ||
        ds.sem_nsems != 1)
        throwError("The semaphore set is foreign", 0);
    sem_id = id;
}

// Not counted: a second call on a locked handle returns at once, and a single unlock() releases
// it. Each turn of the loop works out the time left, so interrupted waits do not extend the limit.
void QvShmConfig::lock() {
    if (is_locked) return;
    ensureSemaphore();
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool repaired = false;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A negative nanosecond difference evens out: from 10.9 s to 12.1 s gives 2000 - 800 =
        // 1200 ms.
        long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        long long left = lockTimeoutMs - spent;
        if (left <= 0) {
            // A maker killed between creating the set and giving it its
            // first value leaves it at 0 with no operation ever done.
            struct semid_ds ds;
            semun_arg arg;
            arg.buf = &ds;
            // A nonzero sem_otime means the set has been operated on, so its 0 may belong to a
            // live holder and is left alone. The repaired flag allows one such repair per call,
            // after which a timeout is final.
            if (!repaired && semctl(sem_id, 0, IPC_STAT, arg) == 0 && ds.sem_otime == 0) {
                arg.val = 1;
                semctl(sem_id, 0, SETVAL, arg);
                repaired = true;
                // The full waiting time starts again after the repair.
                clock_gettime(CLOCK_MONOTONIC, &start);
                continue;
            }
            throwError("Timed out waiting for the lock", ETIMEDOUT);
        }
        // Splits the remaining milliseconds: 1500 becomes 1 s and 500000000 ns.
        struct timespec wait = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
        // SEM_UNDO has the kernel give the lock back if the process dies while holding it.
        struct sembuf op = {0, -1, SEM_UNDO};
        if (semtimedop(sem_id, &op, 1, &wait) == 0) break;
        // EAGAIN is the timeout and EINTR a signal; both go back to the top, where the time left
        // decides between another wait, the repair and the error.
        if (errno == EINTR || errno == EAGAIN) continue;
        throwError("Cannot take the lock", errno);
    }
    is_locked = true;
}

void QvShmConfig::unlock() {
    if (!is_locked) return;
    // SEM_UNDO here cancels the adjustment recorded by lock(). Without it the kernel would add
    // another 1 at process exit, and two writers could hold the lock together.
    struct sembuf op = {0, 1, SEM_UNDO};
    semop(sem_id, &op, 1);
    is_locked = false;
}

// Must run under the lock. The segment starts in the unpublished mode, so readSnapshot turns away
// from it until setShmMode opens it. The caller passes 0 for a first segment, or the old even
// sequence when a larger one replaces it, so generations keep counting upward.
void QvShmConfig::createSegment(uint64_t size, uint64_t sequence) {
    int id = shmget(shm_key, size, IPC_CREAT | IPC_EXCL | MODE_UNPUBLISHED);
    if (id < 0) throwError("Cannot create the segment", errno);
    void* at = shmat(id, nullptr, 0);
    if (at == (void*)-1) {
        int err = errno;
        // Otherwise an empty segment without a valid header would keep the key occupied.
        shmctl(id, IPC_RMID, nullptr);
        throwError("Cannot attach the new segment", err);
    }
    shm_id = id;
    base = static_cast<char*>(at);
    segment_ours = true;
    memset(base, 0, sizeof(QvShmHeader));
    QvShmHeader* header = reinterpret_cast<QvShmHeader*>(base);
    // These fields and the two names are what verifyShm compares, and updateConfigSourceData calls
    // it before writing anything, so they must be filled in here.
    header->magic = QV_SHM_MAGIC;
    header->layout_version = QV_SHM_LAYOUT_VERSION;
    header->header_size = sizeof(QvShmHeader);
    header->segment_size = size;
    header->sequence = sequence;
    copyText(header->master_file, sizeof(header->master_file), installation.master_file);
    copyText(header->machine_name, sizeof(header->machine_name), installation.machine_name);
}

void QvShmConfig::attachShm() {
    if (attached()) return;
    // A name that fills its field leaves no room for the zero byte; it would be stored cut and
    // verifyShm would never match it.
    if (installation.master_file.length() >= QV_SHM_PATH_MAX ||
        installation.machine_name.length() >= QV_SHM_HOST_MAX)
        throwError("The installation's names are too long", ENAMETOOLONG);
    int id = shmget(shm_key, 0, 0);
    if (id < 0) {
        // Only a writer may go on when the key has no segment; for a reader the missing segment is
        // an error.
        if (errno != ENOENT || access != SHM_WRITE) throwError("Cannot find the segment", errno);
        if (!is_locked) throwError("The segment is created only under the lock", EPERM);
        createSegment(INITIAL_SIZE, 0);
        return;
    }
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) throwError("Cannot read the segment's status", errno);
    // Checked before attaching: a segment someone else made is never mapped
    // for writing.
    if (ds.shm_perm.cuid != 0 || ds.shm_perm.uid != 0 || !oursMode(ds.shm_perm.mode) ||
        ds.shm_segsz < sizeof(QvShmHeader))
        throwError("The segment is foreign", 0);
    // Readers map the segment read-only, so they cannot disturb the data even by mistake.
    void* at = shmat(id, nullptr, access == SHM_WRITE ? 0 : SHM_RDONLY);
    if (at == (void*)-1) throwError("Cannot attach the segment", errno);
    shm_id = id;
    base = static_cast<char*>(at);
}

// shm_id is kept, so getShmPerm and setShmMode still work on the segment after the detach. A
// repeated call does nothing.
void QvShmConfig::detachShm() {
    if (base != nullptr) shmdt(base);
    base = nullptr;
}

// Returns 1 only if the kernel's record, the header and the installation's names all agree.
// Checking ownership again here covers a segment that changed after it was attached.
int QvShmConfig::verifyShm() {
    if (!attached()) return 0;
    struct shmid_ds ds;
    if (shmctl(shm_id, IPC_STAT, &ds) != 0) return 0;
    if (ds.shm_perm.cuid != 0 || ds.shm_perm.uid != 0 || !oursMode(ds.shm_perm.mode) ||
        ds.shm_segsz < sizeof(QvShmHeader))
        return 0;
    const QvShmHeader* header = reinterpret_cast<const QvShmHeader*>(base);
    // The header may claim less than the kernel's size but not more, so offsets checked against
    // segment_size stay inside the mapping.
    if (header->magic != QV_SHM_MAGIC || header->layout_version != QV_SHM_LAYOUT_VERSION ||
        header->header_size != sizeof(QvShmHeader) || header->segment_size > ds.shm_segsz)
        return 0;
    if (!sameText(header->master_file, sizeof(header->master_file), installation.master_file) ||
        !sameText(header->machine_name, sizeof(header->machine_name), installation.machine_name))
        return 0;
    // A key without a semaphore set is accepted; a set that exists must pass the same ownership
    // and mode checks.
    int sid = sem_id >= 0 ? sem_id : semget(shm_key, 0, 0);
    if (sid >= 0) {
        struct semid_ds sds;
        semun_arg arg;
        arg.buf = &sds;
        if (semctl(sid, 0, IPC_STAT, arg) != 0) return 0;
        if (sds.sem_perm.cuid != 0 || sds.sem_perm.uid != 0 || !oursMode(sds.sem_perm.mode)) return 0;
    }
    segment_ours = true;
    return 1;
}

// Works without attaching. On -1 the caller's perm is left untouched.
int QvShmConfig::getShmPerm(struct ipc_perm& perm) {
    int id = shm_id >= 0 ? shm_id : shmget(shm_key, 0, 0);
    if (id < 0) return -1;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
    perm = ds.shm_perm;
    return 0;
}

// Opens a publication: makes room, turns the sequence odd and writes the source table. The buffers
// are only measured here; writeBuffer must then copy them, and setShmMode ends the publication. A
// null buffer counts as size 0.
void QvShmConfig::updateConfigSourceData(const std::vector<ConfigSourceFile>& sources,
                                         const std::vector<const datum*>& buffers) {
    if (access != SHM_WRITE || !is_locked || !attached() || !verifyShm())
        throwError("Cannot write a segment that is not locked, attached and ours", EPERM);
    // The limits are checked before the sequence changes, so a refused call leaves the current
    // publication readable.
    if (buffers.size() > QV_SHM_MAX_BUFFERS) throwError("Too many buffers", E2BIG);
    for (const ConfigSourceFile& source : sources)
        if (source.path.length() >= QV_SHM_PATH_MAX) throwError("A source path is too long", ENAMETOOLONG);
    uint64_t need = align8(sizeof(QvShmHeader)) + sources.size() * sizeof(QvShmSourceFile);
    for (const datum* d : buffers) need += align8(d ? (uint64_t)d->dsize : 0);

    QvShmHeader* header = reinterpret_cast<QvShmHeader*>(base);
    uint64_t sequence = header->sequence;
    // Rounding up keeps the odd and even meaning intact: a leftover 7 becomes 8, this publication
    // runs at 9 and ends at 10.
    if (sequence & 1) sequence++;  // an earlier writer died in the middle
    if (need > header->segment_size) {
        // Too small: readers still attached are told to look again, then a
        // larger segment takes the key, all under the lock.
        uint64_t size = (need + need / 4 + INITIAL_SIZE - 1) / INITIAL_SIZE * INITIAL_SIZE;
        __atomic_store_n(&header->sequence, sequence + 1, __ATOMIC_RELEASE);
        __atomic_store_n(&header->flags, header->flags | QV_SHM_WITHDRAWN, __ATOMIC_RELEASE);
        // The key becomes free for the new segment, while readers still attached keep their old
        // mapping until they detach. There they find the withdrawn flag and get -2 from
        // readSnapshot.
        if (shmctl(shm_id, IPC_RMID, nullptr) != 0) throwError("Cannot remove the small segment", errno);
        detachShm();
        // If creating the larger segment throws, the handle must not go on naming the removed one.
        shm_id = -1;
        createSegment(size, sequence);
        header = reinterpret_cast<QvShmHeader*>(base);
    }
    __atomic_store_n(&header->sequence, sequence + 1, __ATOMIC_RELAXED);
    // Keeps the writes below from becoming visible before the odd sequence; otherwise a reader
    // could copy new data and still find the old even number.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    writing = true;
    header->sources_offset = align8(sizeof(QvShmHeader));
    header->source_count = (uint32_t)sources.size();
    QvShmSourceFile* out = reinterpret_cast<QvShmSourceFile*>(base + header->sources_offset);
    for (size_t i = 0; i < sources.size(); i++) {
        // Clears what an earlier publication left behind, including bytes after a shorter path.
        memset(&out[i], 0, sizeof(out[i]));
        copyText(out[i].path, sizeof(out[i].path), sources[i].path);
        out[i].device = sources[i].device;
        out[i].inode = sources[i].inode;
        out[i].size = sources[i].size;
        out[i].modified_sec = sources[i].modified.tv_sec;
        out[i].modified_nsec = sources[i].modified.tv_nsec;
    }
    header->buffer_count = 0;
    // The first buffer follows directly after the last source record.
    write_offset = header->sources_offset + sources.size() * sizeof(QvShmSourceFile);
}

// Appends one buffer and its slot; readers get the buffers in the order of these calls. If it
// throws, the sequence stays odd and readers do not accept the half-written content.
void QvShmConfig::writeBuffer(const datum& buffer, int type) {
    if (!writing) throwError("A buffer is written only inside a publication", EPERM);
    QvShmHeader* header = reinterpret_cast<QvShmHeader*>(base);
    // A size of zero or less makes an empty slot, and dptr is not read.
    uint64_t size = buffer.dsize > 0 ? (uint64_t)buffer.dsize : 0;
    if (header->buffer_count >= QV_SHM_MAX_BUFFERS || write_offset + size > header->segment_size)
        throwError("The buffer does not fit the segment", ENOSPC);
    QvShmBufferSlot& slot = header->buffers[header->buffer_count];
    slot.type = type;
    slot.offset = write_offset;
    slot.size = size;
    if (size) memcpy(base + write_offset, buffer.dptr, size);
    // The next buffer starts on a multiple of 8: 13 bytes at offset 1000 end at 1013, so the next
    // offset is 1016.
    write_offset = align8(write_offset + size);
    header->buffer_count++;
}

// Ends an open publication, if there is one, and then sets the permission bits of the segment and
// its semaphore set. The sequence turns even before the mode admits readers, so they find finished
// content. A return of -1 concerns the modes only: the publication has been closed by then.
int QvShmConfig::setShmMode(int mode) {
    if (writing && attached()) {
        QvShmHeader* header = reinterpret_cast<QvShmHeader*>(base);
        header->published_time = time(nullptr);
        uint64_t sequence = header->sequence;
        // The release store makes the buffers, the table and the time visible before the even
        // number that declares them whole.
        __atomic_store_n(&header->sequence, sequence + 1, __ATOMIC_RELEASE);
        writing = false;
    }
    int id = shm_id >= 0 ? shm_id : shmget(shm_key, 0, 0);
    if (id < 0) return -1;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
    // Replaces the nine permission bits and keeps the rest. Owner and group go back to IPC_SET as
    // they were just read.
    ds.shm_perm.mode = (ds.shm_perm.mode & ~0777) | (mode & 0777);
    if (shmctl(id, IPC_SET, &ds) != 0) return -1;
    int sid = sem_id >= 0 ? sem_id : semget(shm_key, 0, 0);
    if (sid >= 0) {
        struct semid_ds sds;
        semun_arg arg;
        arg.buf = &sds;
        if (semctl(sid, 0, IPC_STAT, arg) != 0) return -1;
        sds.sem_perm.mode = (sds.sem_perm.mode & ~0777) | (mode & 0777);
        if (semctl(sid, 0, IPC_SET, arg) != 0) return -1;
    }
    return 0;
}

// Copies everything between two reads of the sequence and keeps the copy only if both gave the
// same even number. Returns 0 with out filled, -2 if the segment was withdrawn and the caller
// should attach again, and -1 if nothing usable is there or the retries ran out. Except on 0, out
// is unchanged.
int QvShmConfig::readSnapshot(QvShmSnapshot& out) {
    if (!attached()) return -1;
    struct shmid_ds ds;
    if (shmctl(shm_id, IPC_STAT, &ds) != 0) return -1;
    // The kernel's size, not the header's claim, bounds each offset below.
    const uint64_t mapped = ds.shm_segsz;
    const QvShmHeader* header = reinterpret_cast<const QvShmHeader*>(base);
    for (int attempt = 0; attempt <= readRetries; attempt++) {
        if (attempt > 0) {
            BlockingScope pause;
            Env::current().sleepMs(5);
        }
        if (__atomic_load_n(&header->flags, __ATOMIC_ACQUIRE) & QV_SHM_WITHDRAWN) return -2;
        if (shmctl(shm_id, IPC_STAT, &ds) != 0) return -1;
        // 0700: never published, or being removed.
        if ((ds.shm_perm.mode & 0777) != MODE_PUBLISHED) return -1;
        uint64_t before = loadSequence(header);
        if (before == 0) return -1;  // never published
        // Odd means a writer is at work or died in the middle, so wait and look again.
        if (before & 1) continue;
        QvShmHeader copy;
        // Counts and offsets are checked and used from this private copy; in the shared header
        // they could change between the check and the use.
        memcpy(&copy, header, sizeof(copy));
        // Comparing with mapped - sources_offset, after checking that the offset is not larger,
        // avoids wrapping around. The limit of 4096 keeps the product small. A failed check is not
        // yet an answer, since a copy taken during a write can fail it too.
        bool sane = copy.source_count <= 4096 && copy.buffer_count <= QV_SHM_MAX_BUFFERS &&
                    copy.sources_offset <= mapped &&
                    copy.source_count * sizeof(QvShmSourceFile) <= mapped - copy.sources_offset;
        QvShmSnapshot snap;
        if (sane) {
            const QvShmSourceFile* in = reinterpret_cast<const QvShmSourceFile*>(base + copy.sources_offset);
            for (uint32_t i = 0; i < copy.source_count; i++) {
                QvShmSourceFile file;
                memcpy(&file, &in[i], sizeof(file));
                // The record may be torn or lack its zero byte, and the assignment to source.path
                // below needs one.
                file.path[sizeof(file.path) - 1] = '\0';
                ConfigSourceFile source;
                source.path = file.path;
                source.device = (dev_t)file.device;
                source.inode = (ino_t)file.inode;
                source.size = (off_t)file.size;
                source.modified.tv_sec = (time_t)file.modified_sec;
                source.modified.tv_nsec = (long)file.modified_nsec;
                snap.sources.push_back(source);
            }
            for (uint32_t i = 0; i < copy.buffer_count && sane; i++) {
                const QvShmBufferSlot& slot = copy.buffers[i];
                // Written as a subtraction because offset + size could wrap past the 64-bit range
                // and seem to fit.
                if (slot.offset > mapped || slot.size > mapped - slot.offset) {
                    sane = false;
                    break;
                }
                QvShmBuffer buffer;
                buffer.type = slot.type;
                buffer.bytes.assign(base + slot.offset, base + slot.offset + slot.size);
                snap.buffers.push_back(std::move(buffer));
            }
        }
        // Keeps the copying above from slipping behind the second read of the sequence.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        uint64_t after = __atomic_load_n(&header->sequence, __ATOMIC_RELAXED);
        if (after != before) continue;
        if (!sane) return -1;  // whole but not readable: not a segment to trust
        copy.master_file[sizeof(copy.master_file) - 1] = '\0';
        copy.machine_name[sizeof(copy.machine_name) - 1] = '\0';
        snap.installation.master_file = copy.master_file;
        snap.installation.machine_name = copy.machine_name;
        // Each publication raises the sequence by 2, so 10 is generation 5.
        snap.generation = before / 2;
        snap.published_time = copy.published_time;
        out = std::move(snap);
        return 0;
    }
    return -1;
}

namespace {

// Only root and the administrator can read the database's location file.
bool mayAskDatabase(const string& admin_user) {
    uid_t me = geteuid();
    if (me == 0) return true;
    int uid = -1, gid = -1;
    // Without an administrator name, or when the lookup fails, root alone may ask.
    return !admin_user.empty() && qv_getUserID(admin_user.c_str(), uid, gid) == 0 && uid >= 0 && (uid_t)uid == me;
}

// A process that may not ask, or gets no answer, reports the source as unchanged, so an
// unreachable database does not make the published configuration count as outdated.
bool databaseUnchanged(const ConfigSourceFile& source, const string& admin_user) {
    if (!mayAskDatabase(admin_user)) return true;
    ConfigChange now;
    string dataSource = source.dataSource();
    if (ConfigDatabase::readConfigChange(dataSource.c_str(), now) != 0) {
        dprintfx(D_ALWAYS,
                 "%s: The configuration database %s cannot be asked for changes; the published configuration "
                 "stays in force.\n",
                 dprintf_command(), dataSource.c_str());
        return true;
    }
    // For a database, the source record carries the stamp in size and the change time in
    // modified.tv_sec.
    return now.stamp == (long long)source.size && now.changeTime == (long long)source.modified.tv_sec;
}

// The configuration host's master is asked for its database stamp; a host
// that cannot be asked leaves the published configuration in force.
bool servedStampUnchanged(const ConfigSourceFile& source, const string& admin_user, const string& machine) {
    if (!mayAskDatabase(admin_user)) return true;
    string host = source.configStampHost();
    ConfigStatsOutboundConfiguratorTx* tx = new ConfigStatsOutboundConfiguratorTx({host});
    // This reference keeps the transaction alive after the exchange, so its answer can still be
    // read; it is released only once same has been worked out.
    tx->get_ref(__PRETTY_FUNCTION__);
    int uid = -1, gid = -1;
    if (!admin_user.empty() && qv_getUserID(admin_user.c_str(), uid, gid) == 0 && uid >= 0)
        tx->setDaemonUid((uid_t)uid);
    // Both are needed: a nonzero result from the exchange and an answer of the statistics kind.
    // Anything else counts as not asked.
    bool asked = exchangeDirect(*tx, machine) != 0 && tx->answer() == ConfigStatsOutboundConfiguratorTx::STATISTICS;
    bool same = !asked || (tx->stamp() == (long long)source.size && tx->changeTime() == (long long)source.modified.tv_sec);
    tx->rel_ref(__PRETTY_FUNCTION__);
    if (!asked)
        dprintfx(D_ALWAYS,
                 "%s: The configuration host %s cannot be asked for changes; the published configuration stays "
                 "in force.\n",
                 dprintf_command(), host.c_str());
    return same;
}

}  // namespace

// Says whether the published configuration still matches its sources, stopping at the first that
// changed. A foreign segment, a failed snapshot or an empty source list gives 0, as there is
// nothing to compare with.
int QvShmConfig::isUpToDate(const string& admin_user) {
    if (!verifyShm()) return 0;
    QvShmSnapshot snap;
    if (readSnapshot(snap) != 0 || snap.sources.empty()) return 0;
    for (const ConfigSourceFile& source : snap.sources) {
        // The host that served the configuration only names where its
        // removal is told; the master file's record stands for the rest.
        if (source.isConfigHost()) continue;
        // Databases and served stamps are compared by stamp and change time; other sources go
        // through the record's own unchanged().
        bool same = source.isDatabase()       ? databaseUnchanged(source, admin_user)
                    : source.isConfigStamp() ? servedStampUnchanged(source, admin_user, snap.installation.machine_name)
                                             : source.unchanged();
        if (!same) return 0;
    }
    return 1;
}

// During a publication the last finished generation is still reported: sequences 8 and 9 both give
// 4, and 10 gives 5. The result is 0 when nothing is attached or nothing has been published.
uint64_t QvShmConfig::generation() const {
    if (!attached()) return 0;
    return loadSequence(reinterpret_cast<const QvShmHeader*>(base)) / 2;
}

// ftok derives the key from the file's device and inode, so the file must exist, and replacing it
// with a new file can change the key. Only the low 8 bits of seed count: 1 and 257 give the same
// key.
key_t generateShmKey(const char* pathname, int seed) {
    key_t key = ftok(pathname ? pathname : "", seed & 0xff);
    if (key == (key_t)-1)
        throw new QvError("%s: Cannot make a configuration segment key from %s: %s\n", dprintf_command(),
                          pathname ? pathname : "", strerror(errno));
    return key;
}

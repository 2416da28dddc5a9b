// The record store under the spool stores. File format:
// docs/object-store.md.
#include "util/ObjectQueue.h"

#include "thread/BlockingScope.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/EarlyLines.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

const char kFileMagic[8] = {'Q', 'V', 'S', 'T', 'O', 'R', 'E', '1'};
const size_t kFileHeader = 16;
const uint32_t kRecordMagic = 0x7153524bu;
const size_t kRecordHeader = 12;   // magic, body length, body checksum
const size_t kBodyHeader = 12;     // type and padding, kind, id
const uint32_t kMaxBody = 256u << 20;
const int64_t kIdBlock = 64;       // identifiers reserved per sync
const int64_t kCompactFloor = 4 << 20;
// After an automatic compaction failed (a read-only spool, no room for the
// copy) the next waits, doubling from 10 s: a passing fault is retried soon,
// a lasting one costs one reread of the file and one log line per 15 minutes
// instead of both on every change.
const int64_t kCompactRetryFirstMs = 10 * 1000;
const int64_t kCompactRetryMostMs = 15 * 60 * 1000;

// kReplace puts (kind, id) and drops every other record of id; kTerminateId
// drops every record of id.
enum RecordType { kPut = 1, kTerminate = 2, kNextId = 3, kReplace = 4, kTerminateId = 5 };

// Whether this thread's store call gave the control lock up, so that the
// error callback, which acts on its owner's state, can take it back.
thread_local bool callReleasedControl = false;

// The store's mutex for one call. No thread waits for the control lock while
// it holds the mutex, or every other user of the store would wait for that
// thread's turn in the control lock's queue. A call that may wait on the
// file (a write, a sync) gives the control lock up before it takes the mutex
// and takes it back after letting the mutex go; a short call keeps the
// control lock unless it finds the mutex taken.
class StoreCall {
public:
    enum Length { kShort, kMayWait };
    StoreCall(Mutex& m, Length length) : mtx(m), released(0), outer(callReleasedControl)
    {
        if (length == kShort && pthread_mutex_trylock(mtx.mutex()) == 0) {
            callReleasedControl = false;
            return;
        }
        released = Thread::loseControl();
        callReleasedControl = released != 0;
        mtx.lock();
    }
    ~StoreCall()
    {
        mtx.unlock();
        callReleasedControl = outer;
        if (released)
            Thread::gainControl();
    }
    StoreCall(const StoreCall&) = delete;
    StoreCall& operator=(const StoreCall&) = delete;

private:
    Mutex& mtx;
    int released;
    bool outer;
};

// CRC-32 as zlib computes it (reflected 0xedb88320, initial and final xor
// 0xffffffff): the values every store file already carries.
uint32_t checksum(const char* data, size_t length)
{
    return (uint32_t)crc32_z(0, (const Bytef*)data, length);
}

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((char)((v >> (8 * i)) & 0xff));
}

uint32_t get32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | (unsigned char)p[i];
    return v;
}

uint64_t keyOf(int kind, int id)
{
    // Ordered by id first, then kind; the sign bit flipped so that negative
    // numbers sort below positive ones.
    return ((uint64_t)((uint32_t)id ^ 0x80000000u) << 32) | ((uint32_t)kind ^ 0x80000000u);
}

inline uint32_t sizeOf(uint32_t size)
{
    return size;
}
template <class Item>
uint32_t sizeOf(const Item& item)
{
    return item.recordSize;
}

// Every key of `id` but `*except` (none spared when it is null).
template <class Map>
void eraseId(Map& map, int id, const uint64_t* except, int64_t* bytes)
{
    uint64_t low = keyOf(INT32_MIN, id);
    for (auto it = map.lower_bound(low); it != map.end() && (it->first >> 32) == (low >> 32);) {
        if (except && it->first == *except) {
            ++it;
            continue;
        }
        if (bytes)
            *bytes -= (int64_t)sizeOf(it->second);
        it = map.erase(it);
    }
}

std::string fileHeader()
{
    std::string h(kFileMagic, sizeof kFileMagic);
    put32(h, 1);
    put32(h, checksum(h.data(), h.size()));
    return h;
}

std::string makeRecord(int type, int kind, int id, const void* data, size_t length)
{
    std::string body;
    body.reserve(kBodyHeader + length);
    put32(body, (uint32_t)type);
    put32(body, (uint32_t)kind);
    put32(body, (uint32_t)id);
    if (length)
        body.append((const char*)data, length);
    std::string out;
    out.reserve(kRecordHeader + body.size());
    put32(out, kRecordMagic);
    put32(out, (uint32_t)body.size());
    put32(out, checksum(body.data(), body.size()));
    out += body;
    return out;
}

} // namespace

struct ObjectQueue::Parsed {
    struct Item {
        size_t offset;   // of the payload in the file's bytes
        size_t length;
        uint32_t recordSize;
    };
    std::map<uint64_t, Item> items;
    int64_t ceiling = 0;
    // Of every record read, whatever its type: a cut or damaged file can
    // lose the counter's latest record but not the numbers already used.
    int64_t highestId = 0;
    std::string key;       // of the counter's latest record
    size_t goodEnd = 0;    // end of the last whole record
    int damaged = 0;
    bool torn = false;
    bool headerOk = false;
};

ObjectQueue::ObjectQueue(const char* directory, const char* name, int flags, int mode, SpoolErrorFcn errorFcn_,
                         StoreFiles* files_)
    : files(files_), errorFcn(errorFcn_), directoryPath(directory ? directory : ""), fd(-1),
      readOnly((flags & O_ACCMODE) == O_RDONLY), fileMode(mode), synced(mtx), broken(false), failedSyncs(0),
      syncing(false), writtenSeq(0), syncedSeq(0), end(0), liveBytes(0), lastHanded(0), durableCeiling(0),
      highestRecordId(0), recordIdsFromCounter(true), damaged(0), torn(false), compactionPutOff(false),
      compactionRetryAtMs(0), compactionBackoffMs(0)
{
    filePath = directoryPath + "/" + (name ? name : "");
    if (!name || !*name || strncmp(name, "job", 3) == 0 || strchr(name, '/')) {
        dprintfx(D_ALWAYS, "ObjectQueue: refusing store file name \"%s\" in %s.\n", name ? name : "",
                 directoryPath.c_str());
        return;
    }
    if (openFile(flags, mode) < 0) {
        reportError("open");
        return;
    }
    if (!readOnly) {
        StoreCall held(mtx, StoreCall::kMayWait);
        maybeCompact();
    }
}

ObjectQueue::~ObjectQueue()
{
    if (fd >= 0)
        files->close(fd);   // drops the fcntl lock
}

void ObjectQueue::reportError(const char* function)
{
    if (errorFcn)
        errorFcn(function);
}

void ObjectQueue::reportErrorLocked(const char* function)
{
    mtx.unlock();
    bool away = callReleasedControl;
    if (away)
        Thread::gainControl();
    reportError(function);
    if (away)
        Thread::loseControl();
    mtx.lock();
}

bool ObjectQueue::lockFile(int fileDescriptor, bool forWrite)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fileDescriptor, F_SETLK, &fl) == 0;
}

int ObjectQueue::readAll(int fileDescriptor, std::string& out)
{
    BlockingScope blocked;
    // Straight into the result, sized from fstat and grown if the file grew.
    struct stat st;
    size_t size = fstat(fileDescriptor, &st) == 0 && st.st_size > 0 ? (size_t)st.st_size : 0;
    out.resize(std::max<size_t>(size + 1, 1 << 16));
    size_t at = 0;
    for (;;) {
        if (at == out.size())
            out.resize(2 * out.size());
        ssize_t n = files->pread(fileDescriptor, &out[at], out.size() - at, (off_t)at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.clear();
            return -1;
        }
        if (n == 0) {
            out.resize(at);
            return 0;
        }
        at += (size_t)n;
    }
}

void ObjectQueue::dropOpenRead()
{
    openParsed.reset();
    std::string().swap(openBytes);
}

int ObjectQueue::openFile(int flags, int mode)
{
    BlockingScope blocked;
    bool create = (flags & O_CREAT) != 0 && !readOnly;
    int accessFlags = readOnly ? O_RDONLY : O_RDWR;
    bool created = false;
    int f = -1;
    // Lock, then check the name still leads to the locked file: a writer
    // that compacted meanwhile renamed a new file over it.
    for (int attempt = 0; attempt < 8 && f < 0; attempt++) {
        f = files->open(filePath.c_str(), accessFlags, 0);
        if (f < 0 && errno == ENOENT && create) {
            f = files->open(filePath.c_str(), accessFlags | O_CREAT | O_EXCL, (mode_t)mode);
            if (f < 0 && errno == EEXIST)
                continue;
            created = f >= 0;
        }
        if (f < 0) {
            dprintfx(D_ALWAYS, "ObjectQueue: cannot open %s: %s\n", filePath.c_str(), strerror(errno));
            return -1;
        }
        if (!lockFile(f, !readOnly)) {
            dprintfx(D_ALWAYS, "ObjectQueue: %s is in use by another process: %s\n", filePath.c_str(),
                     strerror(errno));
            files->close(f);
            return -1;
        }
        struct stat byFd, byName;
        if (fstat(f, &byFd) != 0 || stat(filePath.c_str(), &byName) != 0 || byFd.st_ino != byName.st_ino ||
            byFd.st_dev != byName.st_dev) {
            files->close(f);
            f = -1;
            created = false;
        }
    }
    if (f < 0)
        return -1;

    std::string bytes;
    if (readAll(f, bytes) < 0) {
        dprintfx(D_ALWAYS, "ObjectQueue: cannot read %s: %s\n", filePath.c_str(), strerror(errno));
        files->close(f);
        return -1;
    }
    if (bytes.size() < kFileHeader && !readOnly) {
        // New, or a crash came before the header was synced: nothing in it.
        if (created && files->fchmod(f, (mode_t)mode) != 0) {
            files->close(f);
            return -1;
        }
        std::string header = fileHeader();
        if (files->ftruncate(f, 0) != 0 ||
            files->pwrite(f, header.data(), header.size(), 0) != (ssize_t)header.size() || files->fdatasync(f) != 0 ||
            (created && files->syncDirectory(directoryPath.c_str()) != 0)) {
            dprintfx(D_ALWAYS, "ObjectQueue: cannot create %s: %s\n", filePath.c_str(), strerror(errno));
            files->close(f);
            return -1;
        }
        bytes = header;
    }
    Parsed parsed;
    parse(bytes, parsed, true);
    if (!parsed.headerOk) {
        dprintfx(D_ALWAYS, "ObjectQueue: %s is not an object store file.\n", filePath.c_str());
        files->close(f);
        return -1;
    }
    if (parsed.torn && !readOnly) {
        // Appends must follow whole records, or the next one would be lost
        // behind the torn bytes.
        if (files->ftruncate(f, (off_t)parsed.goodEnd) != 0 || files->fdatasync(f) != 0) {
            dprintfx(D_ALWAYS, "ObjectQueue: cannot drop the torn end of %s: %s\n", filePath.c_str(),
                     strerror(errno));
            files->close(f);
            return -1;
        }
    }
    fd = f;
    end = (int64_t)parsed.goodEnd;
    damaged = parsed.damaged;
    torn = parsed.torn;
    durableCeiling = lastHanded = parsed.ceiling;
    highestRecordId = parsed.highestId;
    if (!parsed.key.empty())
        nextKey = parsed.key;   // kept through compactions by openers that set none
    liveBytes = 0;
    live.clear();
    for (auto& item : parsed.items) {
        live.emplace_hint(live.end(), item.first, item.second.recordSize);
        liveBytes += item.second.recordSize;
    }
    openBytes.swap(bytes);
    openParsed.reset(new Parsed(std::move(parsed)));
    return 0;
}

bool ObjectQueue::reopenLocked()
{
    // After a failed sync the kernel may have dropped the pages it could not
    // write: read the file again from what it now holds. Changes that were
    // never acknowledged may or may not be in it; acknowledged ones are.
    if (fd >= 0)
        files->close(fd);
    fd = -1;
    broken = false;
    int64_t handed = lastHanded;
    if (openFile(O_RDWR, fileMode) < 0) {
        broken = true;
        return false;
    }
    lastHanded = std::max(lastHanded, handed);
    dprintfx(D_ALWAYS, "ObjectQueue: %s opened again after a failed sync.\n", filePath.c_str());
    return true;
}

void ObjectQueue::parse(const std::string& bytes, Parsed& result, bool logFaults)
{
    const char* base = bytes.data();
    size_t size = bytes.size();
    if (size < kFileHeader || memcmp(base, kFileMagic, sizeof kFileMagic) != 0 ||
        get32(base + 12) != checksum(base, 12))
        return;
    result.headerOk = true;

    // A record is good when its frame fits in the file and its checksum holds.
    auto goodAt = [&](size_t at, uint32_t* bodyLength) {
        if (size - at < kRecordHeader || get32(base + at) != kRecordMagic)
            return false;
        uint32_t length = get32(base + at + 4);
        if (length < kBodyHeader || length > kMaxBody || length > size - at - kRecordHeader)
            return false;
        if (checksum(base + at + kRecordHeader, length) != get32(base + at + 8))
            return false;
        *bodyLength = length;
        return true;
    };

    size_t at = kFileHeader;
    result.goodEnd = at;
    while (at < size) {
        uint32_t length = 0;
        if (!goodAt(at, &length)) {
            // Damage in the middle when a good record follows; otherwise this
            // is the end of the file torn by a crash in mid-write.
            size_t next = at + 1;
            uint32_t nextLength = 0;
            while (next + kRecordHeader <= size && !goodAt(next, &nextLength))
                next++;
            if (next + kRecordHeader > size) {
                result.torn = true;
                if (logFaults)
                    EarlyLines::note("ObjectQueue: dropping a torn last record of %s at offset %zu (%zu bytes).\n",
                             filePath.c_str(), at, size - at);
                return;
            }
            result.damaged++;
            if (logFaults)
                EarlyLines::note("ObjectQueue: skipping a damaged record of %s at offset %zu (%zu bytes).\n",
                         filePath.c_str(), at, next - at);
            at = next;
            continue;
        }
        const char* body = base + at + kRecordHeader;
        uint32_t type = get32(body);
        int kind = (int)get32(body + 4);
        int id = (int)get32(body + 8);
        uint32_t recordSize = (uint32_t)(kRecordHeader + length);
        if (type == kPut || type == kReplace || type == kTerminate || type == kTerminateId)
            result.highestId = std::max<int64_t>(result.highestId, id);
        if (type == kPut || type == kReplace) {
            Parsed::Item item = {at + kRecordHeader + kBodyHeader, length - kBodyHeader, recordSize};
            uint64_t key = keyOf(kind, id);
            if (type == kReplace)
                eraseId(result.items, id, &key, nullptr);
            result.items[key] = item;
        } else if (type == kTerminate) {
            result.items.erase(keyOf(kind, id));
        } else if (type == kTerminateId) {
            eraseId(result.items, id, nullptr, nullptr);
        } else if (type == kNextId) {
            result.ceiling = std::max<int64_t>(result.ceiling, id);
            if (length > kBodyHeader)
                result.key.assign(body + kBodyHeader, length - kBodyHeader);
        } else {
            result.damaged++;
            if (logFaults)
                EarlyLines::note("ObjectQueue: skipping a record of unknown type %u in %s at offset %zu.\n", type,
                         filePath.c_str(), at);
        }
        at += recordSize;
        result.goodEnd = at;
    }
}

int ObjectQueue::appendDurable(const std::string& record)
{
    dropOpenRead();   // the file no longer holds only what it read
    // Others may still wait on the failed sync; they see `broken` first.
    if (broken && !syncing && !readOnly && !reopenLocked())
        return -1;
    if (fd < 0 || readOnly || broken)
        return -1;
    int writeError = 0;
    {
        BlockingScope blocked;
        size_t done = 0;
        while (done < record.size()) {
            ssize_t n = files->pwrite(fd, record.data() + done, record.size() - done, (off_t)(end + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeError = n < 0 && errno ? errno : EIO;
                // Never leave half a record behind: the next append would follow it.
                if (done > 0 && files->ftruncate(fd, (off_t)end) != 0)
                    broken = true;
                break;
            }
            done += (size_t)n;
        }
    }
    if (writeError) {
        long failures = 0;
        if (failedWrites.note(&failures))
            dprintfx(D_ALWAYS, "ObjectQueue: cannot write to %s: %s (%ld times since the last report)\n",
                     filePath.c_str(), strerror(writeError), failures);
        reportErrorLocked("pwrite");
        return -1;
    }
    end += (int64_t)record.size();
    {
        const char* body = record.data() + kRecordHeader;
        applyLocked((int)get32(body), (int)get32(body + 4), (int)get32(body + 8), (uint32_t)record.size());
    }
    uint64_t mine = ++writtenSeq;
    // A failed sync fails every write made before it, even if the file is
    // read again and later syncs succeed.
    uint64_t failuresBefore = failedSyncs;
    // Group commit: one caller syncs for everything written so far; the rest
    // wait for a sync that started after their write.
    while (syncedSeq < mine && failedSyncs == failuresBefore) {
        if (syncing) {
            synced.wait();
            continue;
        }
        syncing = true;
        uint64_t target = writtenSeq;
        int rc, saved;
        {
            // Without the mutex, so that others append meanwhile, and
            // without the control lock, so that they can run to do it.
            BlockingScope blocked;
            mtx.unlock();
            rc = files->fdatasync(fd);
            saved = errno;
            mtx.lock();
        }
        syncing = false;
        if (rc != 0) {
            // After a failed sync the kernel may have dropped the pages: what
            // the file holds is unknown, so the store takes no more changes.
            broken = true;
            failedSyncs++;
            dprintfx(D_ALWAYS, "ObjectQueue: cannot sync %s: %s\n", filePath.c_str(), strerror(saved));
            synced.broadcast();
            reportErrorLocked("fdatasync");
            break;
        }
        syncedSeq = std::max(syncedSeq, target);
        synced.broadcast();
    }
    return syncedSeq >= mine && failedSyncs == failuresBefore ? 0 : -1;
}

void ObjectQueue::applyLocked(int type, int kind, int id, uint32_t recordSize)
{
    uint64_t key = keyOf(kind, id);
    if (type == kReplace)
        eraseId(live, id, &key, &liveBytes);
    else if (type == kTerminateId)
        eraseId(live, id, nullptr, &liveBytes);
    if (type == kPut || type == kReplace || type == kTerminate) {
        auto it = live.find(key);
        if (it != live.end()) {
            liveBytes -= it->second;
            live.erase(it);
        }
    }
    if (type == kPut || type == kReplace) {
        live[key] = recordSize;
        liveBytes += recordSize;
    }
}

void ObjectQueue::setNextIDKey(const char* key)
{
    StoreCall held(mtx, StoreCall::kShort);
    nextKey = key ? key : "";
}

int ObjectQueue::reserveThrough(int64_t ceiling)
{
    if (ceiling <= durableCeiling)
        return 0;
    if (ceiling > 0x7fffffff)
        return -1;
    std::string record = makeRecord(kNextId, 0, (int)ceiling, nextKey.data(), nextKey.size());
    if (appendDurable(record) < 0)
        return -1;
    durableCeiling = std::max(durableCeiling, ceiling);
    return 0;
}

void ObjectQueue::keepRecordIdsApart()
{
    StoreCall held(mtx, StoreCall::kShort);
    recordIdsFromCounter = false;
}

void ObjectQueue::raiseToRecordIds()
{
    if (recordIdsFromCounter)
        lastHanded = std::max(lastHanded, highestRecordId);
}

int ObjectQueue::getNextID()
{
    {
        // Most numbers are in a block already durable: no file work.
        StoreCall held(mtx, StoreCall::kShort);
        raiseToRecordIds();
        if (fd >= 0 && lastHanded < durableCeiling && lastHanded < 0x7fffffff)
            return (int)++lastHanded;
    }
    StoreCall held(mtx, StoreCall::kMayWait);
    raiseToRecordIds();
    if (fd < 0 || lastHanded >= 0x7fffffff)
        return -1;
    int64_t n = ++lastHanded;
    // Reserve before handing out, so that a crash can only skip numbers.
    if (n > durableCeiling && reserveThrough(std::min<int64_t>(n + kIdBlock - 1, 0x7fffffff)) < 0)
        return -1;
    // Another caller's reservation may be the one that covers n; wait for it.
    while (n > durableCeiling) {
        if (reserveThrough(n) < 0)
            return -1;
    }
    return (int)n;
}

int ObjectQueue::setNextID(int id)
{
    StoreCall held(mtx, StoreCall::kMayWait);
    if (fd < 0)
        return -1;
    raiseToRecordIds();
    if (id > lastHanded)
        lastHanded = id;
    return reserveThrough(id);
}

int ObjectQueue::lastID()
{
    StoreCall held(mtx, StoreCall::kShort);
    raiseToRecordIds();
    return (int)lastHanded;
}

int ObjectQueue::storeRecord(int kind, int id, const void* data, size_t length)
{
    if (length > kMaxBody - kBodyHeader)
        return -1;
    std::string record = makeRecord(kPut, kind, id, data, length);
    StoreCall held(mtx, StoreCall::kMayWait);
    if (appendDurable(record) < 0)
        return -1;
    maybeCompact();
    return 0;
}

int ObjectQueue::replaceRecords(int kind, int id, const void* data, size_t length)
{
    if (length > kMaxBody - kBodyHeader)
        return -1;
    std::string record = makeRecord(kReplace, kind, id, data, length);
    StoreCall held(mtx, StoreCall::kMayWait);
    if (appendDurable(record) < 0)
        return -1;
    maybeCompact();
    return 0;
}

int ObjectQueue::storePart(int kind, int id, int wholeKind, const void* data, size_t length)
{
    return writeIfPresent(kPut, kind, id, wholeKind, data, length);
}

int ObjectQueue::replaceIfPresent(int kind, int id, const void* data, size_t length)
{
    return writeIfPresent(kReplace, kind, id, kind, data, length);
}

int ObjectQueue::writeIfPresent(int type, int kind, int id, int wholeKind, const void* data, size_t length)
{
    if (length > kMaxBody - kBodyHeader)
        return -1;
    std::string record = makeRecord(type, kind, id, data, length);
    StoreCall held(mtx, StoreCall::kMayWait);
    // After a failed sync the index is read again from the file first.
    if (broken && !syncing && !readOnly && !reopenLocked())
        return -1;
    if (fd < 0)
        return -1;
    // The index already holds every change written, synced or not, so the
    // check sees a removal that is still waiting for its sync.
    if (!live.count(keyOf(wholeKind, id)))
        return 1;
    if (appendDurable(record) < 0)
        return -1;
    maybeCompact();
    return 0;
}

int ObjectQueue::terminateRecords(int id)
{
    std::string record = makeRecord(kTerminateId, 0, id, nullptr, 0);
    StoreCall held(mtx, StoreCall::kMayWait);
    if (appendDurable(record) < 0)
        return -1;
    maybeCompact();
    return 0;
}

bool ObjectQueue::hasRecord(int kind, int id)
{
    StoreCall held(mtx, StoreCall::kShort);
    return live.count(keyOf(kind, id)) != 0;
}

int ObjectQueue::terminateRecord(int kind, int id)
{
    std::string record = makeRecord(kTerminate, kind, id, nullptr, 0);
    StoreCall held(mtx, StoreCall::kMayWait);
    if (appendDurable(record) < 0)
        return -1;
    maybeCompact();
    return 0;
}

namespace {
struct OneByOne {
    ObjectQueue::RecordFcn fn;
    void* arg;
    static int each(const std::vector<ObjectQueue::Record>& records, void* self)
    {
        OneByOne& me = *static_cast<OneByOne*>(self);
        int count = 0;
        for (const ObjectQueue::Record& r : records) {
            int rc = me.fn ? me.fn(r.kind, r.id, r.data, r.length, me.arg) : 0;
            count++;
            if (rc < 0)
                break;
        }
        return count;
    }
};
} // namespace

int ObjectQueue::scanRecords(RecordFcn fn, void* arg)
{
    OneByOne each{fn, arg};
    return scanAllRecords(OneByOne::each, &each);
}

int ObjectQueue::scanAllRecords(RecordsFcn fn, void* arg)
{
    std::string bytes;
    std::unique_ptr<Parsed> parsed;
    int readError = 0;
    {
        StoreCall held(mtx, StoreCall::kMayWait);
        if (fd < 0)
            return -1;
        if (openParsed) {
            bytes.swap(openBytes);
            parsed.swap(openParsed);
        } else if (readAll(fd, bytes) < 0) {   // only whole records: a writer may be between write and sync
            readError = errno ? errno : EIO;
        } else if ((int64_t)bytes.size() > end) {
            bytes.resize((size_t)end);
        }
    }
    if (readError) {
        dprintfx(D_ALWAYS, "ObjectQueue: cannot read %s: %s\n", filePath.c_str(), strerror(readError));
        reportError("pread");
        return -1;
    }
    if (!parsed) {
        parsed.reset(new Parsed);
        parse(bytes, *parsed, false);   // the open logged what is wrong with it
        if (!parsed->headerOk)
            return -1;
        StoreCall held(mtx, StoreCall::kShort);
        damaged = std::max(damaged, parsed->damaged);
        torn = torn || parsed->torn;
    }
    std::vector<Record> records;
    records.reserve(parsed->items.size());
    for (auto& entry : parsed->items) {
        int kind = (int)((uint32_t)entry.first ^ 0x80000000u);
        int id = (int)((uint32_t)(entry.first >> 32) ^ 0x80000000u);
        records.push_back(Record{kind, id, bytes.data() + entry.second.offset, entry.second.length});
    }
    return fn ? fn(records, arg) : (int)records.size();
}

void ObjectQueue::maybeCompact()
{
    int64_t garbage = end - (int64_t)kFileHeader - liveBytes;
    if (garbage <= kCompactFloor || garbage <= 2 * liveBytes || fd < 0 || readOnly || broken)
        return;
    if (compactionPutOff && files->monotonicMs() < compactionRetryAtMs)
        return;
    int64_t backoff =
        compactionPutOff ? std::min(2 * compactionBackoffMs, kCompactRetryMostMs) : kCompactRetryFirstMs;
    char note[64];
    snprintf(note, sizeof note, "; the next try in %lld s", (long long)(backoff / 1000));
    if (compactLocked(note) == 0) {
        compactionPutOff = false;
        compactionBackoffMs = 0;
        return;
    }
    compactionPutOff = true;
    compactionBackoffMs = backoff;
    compactionRetryAtMs = files->monotonicMs() + backoff;
}

int ObjectQueue::compact()
{
    StoreCall held(mtx, StoreCall::kMayWait);
    int rc = compactLocked("");
    if (rc == 0) {
        compactionPutOff = false;
        compactionBackoffMs = 0;
    }
    return rc;
}

int ObjectQueue::compactLocked(const char* retryNote)
{
    if (fd < 0 || readOnly || broken)
        return -1;
    dropOpenRead();
    while (syncing)   // every record written must be in the copy
        synced.wait();
    std::string out = fileHeader();
    std::map<uint64_t, uint32_t> newLive;
    int64_t newLiveBytes = 0;
    int64_t ceiling = 0;
    int nf = -1;
    int dirRc = 0;
    int dirError = 0;
    {
        // The whole copy is file work: other controlled threads run meanwhile
        // (and wait for the mutex, giving the control lock up, if they need it).
        BlockingScope blocked;
        std::string bytes;
        if (readAll(fd, bytes) < 0)
            return -1;
        if ((int64_t)bytes.size() > end)
            bytes.resize((size_t)end);
        Parsed parsed;
        parse(bytes, parsed, false);
        if (!parsed.headerOk)
            return -1;

        for (auto& entry : parsed.items) {
            // As plain puts: a replacing record copied in key order would drop
            // the parts of its id written after it but sorted before it.
            int kind = (int)((uint32_t)entry.first ^ 0x80000000u);
            int id = (int)((uint32_t)(entry.first >> 32) ^ 0x80000000u);
            out += makeRecord(kPut, kind, id, bytes.data() + entry.second.offset, entry.second.length);
            newLive[entry.first] = entry.second.recordSize;
            newLiveBytes += entry.second.recordSize;
        }
        ceiling = std::max(durableCeiling, parsed.ceiling);
        out += makeRecord(kNextId, 0, (int)ceiling, nextKey.data(), nextKey.size());

        std::string newPath = filePath + ".new";
        files->unlink(newPath.c_str());
        nf = files->open(newPath.c_str(), O_RDWR | O_CREAT | O_EXCL, (mode_t)fileMode);
        const char* failed = nullptr;
        if (nf < 0)
            failed = "open";
        else if (!lockFile(nf, true))
            failed = "fcntl";
        else if (files->fchmod(nf, (mode_t)fileMode) != 0)
            failed = "fchmod";
        else if (files->pwrite(nf, out.data(), out.size(), 0) != (ssize_t)out.size())
            failed = "pwrite";
        else if (files->fdatasync(nf) != 0)
            failed = "fdatasync";
        else if (files->rename(newPath.c_str(), filePath.c_str()) != 0)
            failed = "rename";
        if (failed) {
            int saved = errno;
            if (nf >= 0)
                files->close(nf);
            files->unlink(newPath.c_str());
            dprintfx(D_ALWAYS, "ObjectQueue: cannot compact %s (%s): %s%s\n", filePath.c_str(), failed,
                     strerror(saved), retryNote ? retryNote : "");
            return -1;
        }
        // The rename is in place; until the directory is synced a crash may
        // bring back the old file, which holds the same live records.
        dirRc = files->syncDirectory(directoryPath.c_str());
        dirError = errno;
        files->close(fd);
    }
    fd = nf;
    end = (int64_t)out.size();
    live.swap(newLive);
    liveBytes = newLiveBytes;
    durableCeiling = ceiling;
    if (dirRc != 0) {
        broken = true;
        dprintfx(D_ALWAYS, "ObjectQueue: cannot sync the directory %s: %s\n", directoryPath.c_str(),
                 strerror(dirError));
        reportErrorLocked("fsync");
        return -1;
    }
    return 0;
}

int ObjectQueue::damagedRecords()
{
    StoreCall held(mtx, StoreCall::kShort);
    return damaged;
}

bool ObjectQueue::tornTailDropped()
{
    StoreCall held(mtx, StoreCall::kShort);
    return torn;
}

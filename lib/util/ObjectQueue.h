// ObjectQueue: the crash-safe record store in the spool directory under the
// job, reservation and fair-share stores. It keeps records keyed by (record
// kind, id) as opaque payloads (the object model's coding of an object) and
// the store's next-identifier counter. The creator owns and deletes it; all
// calls may come from any thread at once (one internal mutex guards the file;
// callers wait for a shared sync outside it). A controlled thread gives the
// global control lock up while the store reads, writes, syncs or waits for a
// sync, so that one slow disk never stops the process's other controlled
// threads and concurrent callers can share a sync; the callbacks (the error
// function, a scan's function) run holding it as the caller does. Two
// processes never write one store: the file carries an fcntl lock while it
// is open for writing.
#ifndef QV_UTIL_OBJECT_QUEUE_H
#define QV_UTIL_OBJECT_QUEUE_H

#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "util/IntervalCount.h"
#include "util/StoreFiles.h"

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ObjectQueue {
public:
    // Called with the name of the failing system call ("open", "pwrite",
    // "fdatasync", ...) whenever the store cannot use its file.
    typedef void (*SpoolErrorFcn)(const char* function);

    // Opens (and with O_CREAT in `flags`, creates with `mode`, set with
    // fchmod since the umask may be anything) the file `name` in `directory`.
    // Flags of O_RDONLY open it read-only: every change then fails. A failed
    // open is not thrown: it shows as -1 from scan and every other call.
    // `files` is not owned and must outlive the store. Names that begin with
    // "job" are refused, since the daemon's spool sweep deletes such files.
    ObjectQueue(const char* directory, const char* name, int flags, int mode, SpoolErrorFcn errorFcn,
                StoreFiles* files = StoreFiles::system());
    virtual ~ObjectQueue();

    ObjectQueue(const ObjectQueue&) = delete;
    ObjectQueue& operator=(const ObjectQueue&) = delete;

    bool isOpen() const { return fd >= 0; }
    const std::string& path() const { return filePath; }

    // The name of the next-identifier record, written into the counter's
    // records so that a reader of the file can tell which store it is.
    void setNextIDKey(const char* key);

    // The store's record ids are numbers of the counter's (jobs, fair-share
    // entries), so the counter never hands out one a stored record carries,
    // even when the file lost the counter's latest record. A store that
    // numbers its records itself (reservations) keeps its counter apart.
    void keepRecordIdsApart();

    // The next identifier: one above the last handed out, 1 in a new store.
    // Durable before it returns (a block of numbers is reserved per sync, so
    // numbers after a crash may skip but never repeat). -1 on failure.
    int getNextID();
    // Makes the numbers handed out from now on follow `id`; never lowers the
    // counter. 0 on success, -1 on failure.
    int setNextID(int id);
    // The last identifier handed out or set (no file access).
    int lastID();

    // Writes the whole payload of record (kind, id), replacing an earlier one.
    // Returns 0 once the change is on stable storage, -1 otherwise (after a
    // failed sync the next change reads the file again before it writes).
    int storeRecord(int kind, int id, const void* data, size_t length);
    // Removes record (kind, id); durable like storeRecord.
    int terminateRecord(int kind, int id);

    // Records of one id may form one object: a whole (say a job) and its
    // parts (its steps), each written apart. These keep them consistent in
    // one record each, so a crash can never leave half of a change.
    // Writes record (kind, id) and in the same change removes every other
    // record of `id`: a whole written anew supersedes its parts.
    int replaceRecords(int kind, int id, const void* data, size_t length);
    // Writes record (kind, id) only while record (wholeKind, id) is in the
    // store, checked and written under one lock, so that a part written late
    // never outlives the removal of its whole. 0 written, 1 not written
    // since the whole is not there, -1 failure.
    int storePart(int kind, int id, int wholeKind, const void* data, size_t length);
    // replaceRecords, only while record (kind, id) is in the store: a whole
    // changed late is not brought back after its removal. 0, 1 or -1 as
    // storePart.
    int replaceIfPresent(int kind, int id, const void* data, size_t length);
    // Removes every record of `id`; durable like storeRecord.
    int terminateRecords(int id);
    // Whether record (kind, id) is in the store (no file access).
    bool hasRecord(int kind, int id);

    // Delivers each live record once with its latest payload, in ascending
    // (id, kind) order, outside the store's lock (so `fn` may use the store).
    // `data` is valid only during the call. A negative return of `fn` stops
    // the scan. Returns the number delivered, -1 when the store cannot be
    // opened or read. The first scan after the open uses what the open read
    // when no change came in between; every other scan reads the file again.
    typedef int (*RecordFcn)(int kind, int id, const char* data, size_t length, void* arg);
    int scanRecords(RecordFcn fn, void* arg);
    // The same records handed over at once, in the same order and valid
    // during the call, so that the caller may decode them on several
    // threads. Returns what `fn` returns (the number it took), -1 as above.
    struct Record {
        int kind, id;
        const char* data;
        size_t length;
    };
    typedef int (*RecordsFcn)(const std::vector<Record>& records, void* arg);
    int scanAllRecords(RecordsFcn fn, void* arg);

    // Reads the old-format store `oldBase` of the spool directory (the dbm
    // pair "<oldBase>.pag" and "<oldBase>.dir"; format in docs/object-store.md)
    // and hands each object to `fn` in ascending (id, kind) order. Raises
    // this store's counter to the old store's next-identifier record and to
    // every higher id read, so that no number is handed out twice. Returns
    // the number delivered, negative when an old record is unreadable or
    // `fn` returned a negative value (the others are still delivered). A
    // ".dir" without its ".pag" holds nothing: 0.
    int scan_old_spool(const char* oldBase, RecordFcn fn, void* arg);

    // Rewrites the file with only its live records: a new file is written and
    // synced, renamed over the old one, and the directory is synced. 0 or -1.
    // A change starts one itself when the dead records outgrow the live ones
    // (docs/object-store.md, "Compaction"); after such a compaction failed,
    // changes try again only once a growing interval has passed.
    int compact();

    // What the reads of the file since the open found: the most damaged
    // records skipped in one read, and whether a torn last record was dropped.
    int damagedRecords();
    bool tornTailDropped();

    // The file operations the store goes through; the owner's other files
    // beside the store can take the same seam.
    StoreFiles* storeFiles() const { return files; }

private:
    struct Parsed;
    // A full disk fails every write: a line a minute, with a count (under mtx).
    IntervalCount failedWrites{60};
    // Those named ...Locked, appendDurable, reserveThrough and maybeCompact
    // are called with `mtx` held; they may give it up for a while.
    int openFile(int flags, int mode);
    bool reopenLocked();
    bool lockFile(int fileDescriptor, bool forWrite);
    int readAll(int fileDescriptor, std::string& out);
    void dropOpenRead();
    void parse(const std::string& bytes, Parsed& result, bool logFaults);
    // Writes `record`, applies its change to the index once the bytes are
    // in the file (so that later callers see it before the shared sync),
    // then waits until it is durable.
    int appendDurable(const std::string& record);
    void applyLocked(int type, int kind, int id, uint32_t recordSize);
    int writeIfPresent(int type, int kind, int id, int wholeKind, const void* data, size_t length);
    int reserveThrough(int64_t ceiling);
    // `retryNote` ends the failure's log line (when the next try comes).
    int compactLocked(const char* retryNote);
    void maybeCompact();
    void reportError(const char* function);
    void reportErrorLocked(const char* function);   // gives `mtx` up for the call
    void raiseToRecordIds();

    StoreFiles* files;
    SpoolErrorFcn errorFcn;
    std::string directoryPath;
    std::string filePath;
    std::string nextKey;
    int fd;
    bool readOnly;
    int fileMode;

    Mutex mtx;                     // guards all below
    Condition synced;              // a sync ended
    bool broken;                   // a sync failed: the next change reads the file again
    uint64_t failedSyncs;
    bool syncing;                  // one caller is in fdatasync for everyone
    uint64_t writtenSeq;
    uint64_t syncedSeq;
    int64_t end;                   // where the next record goes
    int64_t liveBytes;             // bytes of live records, for compaction
    std::map<uint64_t, uint32_t> live; // key -> size of its latest record
    int64_t lastHanded;            // last identifier handed out or set
    int64_t durableCeiling;        // highest identifier covered on disk
    int64_t highestRecordId;       // of the records read when the file was opened
    bool recordIdsFromCounter;
    int damaged;
    bool torn;
    // What the open read and parsed, for the first scan (a start-up reads
    // its file once); dropped by that scan or by any change before it.
    std::string openBytes;
    std::unique_ptr<Parsed> openParsed;
    // After a failed automatic compaction: none is tried before retryAt
    // (files->monotonicMs()); the wait doubles with each failure.
    bool compactionPutOff;
    int64_t compactionRetryAtMs;
    int64_t compactionBackoffMs;
};

#endif

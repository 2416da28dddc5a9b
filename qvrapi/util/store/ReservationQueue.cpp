// The reservation store: one record per reservation id, numbered by the
// store itself.
#include "util/ReservationQueue.h"

#include "StoreCoding.h"
#include "job/Reservation.h"
#include "util/Dprintf.h"

namespace {

const int kReservationKind = 0;

// Gives the coded reservation, or null when the bytes do not decode or hold another type of
// object. In the latter case the decoded object is disposed of here, so the caller has nothing to
// release.
Reservation* decodeReservation(const char* data, size_t length)
{
    Element* made = nullptr;
    if (!decodeFromStore(data, length, ReservationQueue::kRouteWord, made))
        return nullptr;
    Reservation* r = dynamic_cast<Reservation*>(made);
    if (!r) {
        if (Context* c = dynamic_cast<Context*>(made)) {
            // A Context is disposed of through its reference count: taking one reference and
            // dropping it lets the release do the cleanup.
            c->get_ref("ReservationQueue: discard");
            c->rel_ref("ReservationQueue: discard");
        } else if (made) {
            made->deallocate();
        }
    }
    return r;
}

// The state of one scan, passed through the record callback's `arg`. Indexing uses it without
// `fn`, a normal scan with both `fn` and the index, and an old-store scan without the index and
// with `old` set.
struct Delivery {
    ReservationQueue::ScanFcn fn;
    const std::string* path;
    std::map<std::string, int>* records;   // filled when not null
    int* lastRecord;
    bool old;
    int delivered = 0;
    bool failed = false;

    static int record(int, int id, const char* data, size_t length, void* arg)
    {
        Delivery* d = static_cast<Delivery*>(arg);
        // The number is noted before decoding, so a record that does not decode still keeps its
        // place: if record 3 is unreadable, the next new reservation gets 4 and does not overwrite
        // it.
        if (d->lastRecord && id > *d->lastRecord)
            *d->lastRecord = id;
        Reservation* r = decodeReservation(data, length);
        if (!r) {
            d->failed = true;
            dprintfx(D_ALWAYS, "ReservationQueue: the reservation of record %d in %s does not decode; skipped.\n",
                     id, d->path->c_str());
            // In the new store a bad record is only skipped. In the old one it is reported as
            // refused, which makes the whole migration answer negative.
            return d->old ? -1 : 0;
        }
        if (d->records)
            (*d->records)[r->id().c_str()] = id;
        // The reference is taken for `fn`, which has to release it; without an `fn` it is dropped
        // again right here.
        r->get_ref("int ReservationQueue::scan(ScanFcn)");
        d->delivered++;
        if (!d->fn) {
            r->rel_ref("int ReservationQueue::scan(ScanFcn)");
            return 0;
        }
        return d->fn(r) < 0 ? -1 : 0;
    }
};

} // namespace

ReservationQueue::ReservationQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
                                   StoreFiles* files)
    : ObjectQueue(spoolDirectory, "qvstore.reservations", flags, mode, errorFcn, files), indexed(false),
      lastRecord(0)
{
    setNextIDKey("QvObject.Reservation.next");
    keepRecordIdsApart();
}

// Fills the id-to-record index on first use. Both callers hold `mtx`. A failed scan leaves
// `indexed` false, so the next call clears the partial index and tries again.
int ReservationQueue::indexIds()
{
    if (indexed)
        return 0;
    records.clear();
    Delivery d = {nullptr, &path(), &records, &lastRecord, false};
    if (scanRecords(Delivery::record, &d) < 0)
        return -1;
    indexed = true;
    return 0;
}

int ReservationQueue::store(Reservation* reservation)
{
    if (!reservation || reservation->id().length() == 0) {
        dprintfx(D_ALWAYS, "ReservationQueue: a reservation without an id is not stored in %s.\n", path().c_str());
        return -1;
    }
    // Coding is done before the lock is taken, so a reservation that cannot be coded touches
    // neither the index nor the store.
    std::string bytes;
    if (!encodeForStore(*reservation, kRouteWord, bytes)) {
        dprintfx(D_ALWAYS, "ReservationQueue: reservation %s cannot be coded for %s.\n", reservation->id().c_str(),
                 path().c_str());
        return -1;
    }
    MutexLock held(mtx);
    if (indexIds() < 0)
        return -1;
    std::string id = reservation->id().c_str();
    auto it = records.find(id);
    // A known id keeps its record number and is overwritten in place; a new one goes after the
    // highest seen. With A in 1 and B in 2, storing A writes 1 and storing C writes 3.
    int record = it != records.end() ? it->second : lastRecord + 1;
    if (record <= 0 || storeRecord(kReservationKind, record, bytes.data(), bytes.size()) < 0)
        return -1;
    // The index changes only after the write succeeded, so a failed store does not leave an id
    // pointing at a record that was not written.
    records[id] = record;
    if (record > lastRecord)
        lastRecord = record;
    return 0;
}

int ReservationQueue::update(Reservation& reservation)
{
    return store(&reservation);
}

int ReservationQueue::remove(Reservation& reservation)
{
    MutexLock held(mtx);
    if (indexIds() < 0)
        return -1;
    auto it = records.find(reservation.id().c_str());
    // Removing a reservation that is not stored counts as success.
    if (it == records.end())
        return 0;
    if (terminateRecord(kReservationKind, it->second) < 0)
        return -1;
    records.erase(it);
    return 0;
}

// Rebuilds the index while delivering, so a later store or remove need not scan again. `fn` runs
// with `mtx` held. The answer counts delivered reservations, which leaves out records that did not
// decode.
int ReservationQueue::scan(ScanFcn fn)
{
    MutexLock held(mtx);
    records.clear();
    Delivery d = {fn, &path(), &records, &lastRecord, false};
    int n = scanRecords(Delivery::record, &d);
    indexed = n >= 0;
    return n < 0 ? -1 : d.delivered;
}

int ReservationQueue::scan_old_spool(ScanFcn fn)
{
    // Old record numbers are not this store's: the index is built from the
    // new store alone, and `fn` may store into it.
    std::string oldPath = path().substr(0, path().rfind('/') + 1) + oldBase() + ".pag";
    // No lock is held here, because `fn` may call store, which takes it. `oldPath` serves the
    // messages only; the base class builds its own path from oldBase().
    Delivery d = {fn, &oldPath, nullptr, nullptr, true};
    int n = ObjectQueue::scan_old_spool(oldBase(), Delivery::record, &d);
    return n < 0 ? n : d.delivered;
}

// FairShareQueue: the spool store of fair-share entries, on ObjectQueue. Each
// entry name gets a number from the store's counter ("QvObject.FairShare.next")
// as its record id; the entries are coded through the object model. The
// daemon owns and deletes it; the fair-share table calls it holding the
// table's lock, and its own mutex guards the name index (a framework Mutex:
// it is held across the store's syncs, for which a controlled holder gives
// the control lock up).
#ifndef QV_UTIL_FAIR_SHARE_QUEUE_H
#define QV_UTIL_FAIR_SHARE_QUEUE_H

#include "thread/Mutex.h"
#include "util/FairShareStore.h"
#include "util/ObjectQueue.h"

#include <map>
#include <string>

class FairShareHashtable;

class FairShareQueue : public ObjectQueue, public FairShareStore {
public:
    // The store file "qvstore.fair_share" in `spoolDirectory`; see ObjectQueue.
    FairShareQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
                   StoreFiles* files = StoreFiles::system());

    // Durable before they return; 0 or -1. A terminate of an entry not in
    // the store is 0.
    int store(FairShareData& data) override;
    int update(FairShareData& data) override;
    int terminate(FairShareData& data) override;
    // Each entry decoded as a new object with one reference, which passes
    // to `fn`. The number of entries, -1 when the store cannot be read. An
    // entry that does not decode is logged and skipped. `fn` must not call
    // this store (the name index is locked around the scan).
    int scan(ScanFcn fn, void* arg) override;

    // The entries of the old-format store (oldBase()), each decoded as a new
    // object with one reference passed to `fn` with `table`; `fn` may store
    // into this store. The count, negative when an old entry is unreadable
    // or `fn` returned a negative value (ObjectQueue::scan_old_spool).
    typedef int (*OldScanFcn)(FairShareData* data, FairShareHashtable* table);
    int scan_old_spool(OldScanFcn fn, FairShareHashtable* table);
    using ObjectQueue::scan_old_spool;

    // The route word entries are coded under in the store.
    static const int kRouteWord = 0x26000000;
    // The old-format files "fair_share_queue.pag" and "fair_share_queue.dir".
    static const char* oldBase() { return "fair_share_queue"; }

private:
    int indexNames();   // with `mtx` held

    Mutex mtx;
    bool indexed;
    std::map<std::string, int> ids;   // entry name -> record id
};

#endif

// The fair-share store on the record engine.
#include "util/FairShareQueue.h"

#include "StoreCoding.h"
#include "util/Dprintf.h"
#include "util/FairShareData.h"

namespace {

// The caller owns the returned object, on which no reference has been taken yet; null means the
// payload did not decode.
FairShareData* decodeEntry(const char* payload, size_t length)
{
    // Decoded in place: the store holds nothing but these entries.
    FairShareData* data = new FairShareData;
    Element* element = data;
    // A successful decode is not enough: element must still point at data, because data is what
    // goes back to the caller.
    if (!decodeFromStore(payload, length, FairShareQueue::kRouteWord, element) || element != data) {
        delete data;
        return nullptr;
    }
    return data;
}

struct Delivery {
    FairShareStore::ScanFcn fn;
    void* arg;
    std::map<std::string, int>* ids;
    const std::string* path;
};

// A record that does not decode is skipped with 0, so one bad entry does not end the scan. A
// negative result from fn becomes -1, and anything else becomes 0.
int deliver(int, int id, const char* payload, size_t length, void* arg)
{
    Delivery* d = static_cast<Delivery*>(arg);
    FairShareData* data = decodeEntry(payload, length);
    if (!data) {
        dprintfx(D_ALWAYS, "FairShareQueue: the entry of record %d in %s does not decode; skipped.\n", id,
                 d->path->c_str());
        return 0;
    }
    // The name is noted before fn gets the object, since fn may release it. If two records carry
    // one name, the later delivery wins.
    if (d->ids)
        (*d->ids)[data->name().c_str()] = id;
    if (!d->fn) {
        delete data;
        return 0;
    }
    // This reference belongs to fn, which has to release it.
    data->get_ref("int FairShareQueue::scan(ScanFcn, void*)");
    return d->fn(data, d->arg) < 0 ? -1 : 0;
}

} // namespace

FairShareQueue::FairShareQueue(const char* spoolDirectory, int flags, int mode, SpoolErrorFcn errorFcn,
                               StoreFiles* files)
    : ObjectQueue(spoolDirectory, "qvstore.fair_share", flags, mode, errorFcn, files), indexed(false)
{
    setNextIDKey("QvObject.FairShare.next");
}

// Call with mtx held. A failed scan leaves indexed false, so the next call scans again.
int FairShareQueue::indexNames()
{
    if (indexed)
        return 0;
    // With no fn, deliver notes each name and deletes the object.
    Delivery d = {nullptr, nullptr, &ids, &path()};
    if (scanRecords(deliver, &d) < 0)
        return -1;
    indexed = true;
    return 0;
}

int FairShareQueue::store(FairShareData& data)
{
    std::string bytes;
    if (!encodeForStore(data, kRouteWord, bytes))
        return -1;
    MutexLock held(mtx);
    if (indexNames() < 0)
        return -1;
    std::string name = data.name().c_str();
    auto it = ids.find(name);
    // A known name keeps its record id, so storing "alice" twice rewrites one record; only a new
    // name draws a new id.
    int id = it != ids.end() ? it->second : getNextID();
    if (id < 0 || storeRecord(data.sub_type(), id, bytes.data(), bytes.size()) < 0)
        return -1;
    // Noted only after the write succeeded, so a failed store adds no name.
    ids[name] = id;
    return 0;
}

int FairShareQueue::update(FairShareData& data)
{
    return store(data);
}

int FairShareQueue::terminate(FairShareData& data)
{
    MutexLock held(mtx);
    if (indexNames() < 0)
        return -1;
    auto it = ids.find(data.name().c_str());
    // An unknown name counts as success, so terminating an entry twice returns 0 both times.
    if (it == ids.end())
        return 0;
    if (terminateRecord(data.sub_type(), it->second) < 0)
        return -1;
    ids.erase(it);
    return 0;
}

int FairShareQueue::scan(ScanFcn fn, void* arg)
{
    MutexLock held(mtx);
    // The scan rebuilds the name map as it delivers. fn runs with mtx held.
    ids.clear();
    Delivery d = {fn, arg, &ids, &path()};
    int n = scanRecords(deliver, &d);
    // After a failed scan the map may be partial, so the next store or terminate has to index
    // again.
    indexed = n >= 0;
    return n;
}

namespace {

struct OldDelivery {
    FairShareQueue::OldScanFcn fn;
    FairShareHashtable* table;
    const std::string* path;
};

// Unlike deliver, an entry that does not decode returns -1 here, and the result of fn is passed on
// unchanged.
int deliverOld(int, int id, const char* payload, size_t length, void* arg)
{
    OldDelivery* d = static_cast<OldDelivery*>(arg);
    FairShareData* data = decodeEntry(payload, length);
    if (!data) {
        dprintfx(D_ALWAYS, "FairShareQueue: the old entry %d of %s does not decode.\n", id, d->path->c_str());
        return -1;
    }
    data->get_ref("int FairShareQueue::scan_old_spool(OldScanFcn, FairShareHashtable*)");
    // Without fn nobody takes the reference, so it is released here and the result is 0.
    return d->fn ? d->fn(data, d->table) : (data->rel_ref("int FairShareQueue::scan_old_spool"), 0);
}

} // namespace

int FairShareQueue::scan_old_spool(OldScanFcn fn, FairShareHashtable* table)
{
    OldDelivery d = {fn, table, &path()};
    return ObjectQueue::scan_old_spool(oldBase(), deliverOld, &d);
}

// A named table of fair-share data, keyed by entry name: the job-queue
// daemon's running totals of what its users and groups used, kept in the
// fair-share store and sent to the central manager. The table holds one
// reference on each entry it contains and releases it when the entry leaves.
// Its lock guards the entries: add, clear, clear_db and clear_db_and_add
// hold it for the whole change; the do_ forms, update_all(label, 1) and the
// accessors marked so expect the caller to hold it. The wait-to-be-sent flag
// is read and set without the lock. The store is not owned.
#ifndef QV_UTIL_FAIR_SHARE_HASHTABLE_H
#define QV_UTIL_FAIR_SHARE_HASHTABLE_H

#include <atomic>
#include <functional>

#include "thread/Semaphore.h"
#include "util/FairShareStore.h"
#include "util/Hashtable.h"
#include "util/String.h"

class FairShareData;
class QvStream;

class FairShareHashtable {
public:
    typedef Hashtable<string, FairShareData*, hashfunction<string>, std::equal_to<string>> Entries;

    // An empty table called `name`, or "NewTable" for a null name; traced
    // under the fair-share flag.
    explicit FairShareHashtable(const char* name);
    // clear(name + " Destructor"): the entries are released, the store is
    // left as it is.
    virtual ~FairShareHashtable();
    FairShareHashtable(const FairShareHashtable&) = delete;
    FairShareHashtable& operator=(const FairShareHashtable&) = delete;

    const string& fshName() const { return name; }
    Semaphore& getLock() { return table_lock; }
    // The lock's value, read without taking it: for traces only.
    int lockValue() const { return table_lock.value(); }

    // Points the table at its store through the address of the owner's
    // store pointer, so that the table always uses the owner's current
    // store; a null pointer there means no store. `Store` is a FairShareStore
    // (the spool store of fair-share data); the conversion is made here,
    // where the caller's type is known.
    template <class Store>
    void fshQueue(Store** queue) {
        store_address = static_cast<const void*>(queue);
        store_of = &storeAt<Store>;
    }
    // The store, null when none is set.
    FairShareStore* currentStore() const { return store_address ? store_of(store_address) : 0; }

    // The table's lock for write, traced under the lock flag and recorded
    // as "Lock for FairShareHashtable <name>" under the lock-record flag.
    // A null label traces as the function's own signature.
    void lock(const char* label);
    void unlock(const char* label);

    // Locked changes. A null label traces as the function's signature; the
    // do_ form gets the label as given.
    void add(FairShareHashtable* other, const char* label);
    void clear(const char* label);
    void clear_db(const char* label);
    void clear_db_and_add(FairShareHashtable* other, const char* label);

    bool waitToBeSent() const { return wait_to_be_sent.load(); }
    void waitToBeSent(bool value);

    // ---- With the lock held by the caller ----------------------------
    // Adds the entries of `other`: an entry whose name is new here is copied
    // in and stored; one whose name is present is merged into the entry here
    // (FairShareData::merge) and updated in the store. `other` is unchanged;
    // its lock is not taken, so it is a table nobody else changes meanwhile
    // (a step's data, a table just received).
    void do_add(FairShareHashtable* other, const char* label);
    // Releases every entry; with `db` they are also removed from the store.
    void do_clear(const char* label, bool db);
    // Puts `data` itself in the table with a reference of the table's own
    // (1), or merges it into the entry of the same name (0), without
    // touching the store. For builders of tables and for decoding.
    int do_insert(FairShareData* data, const char* label);
    // The entry of `name`, null when there is none; no reference is taken.
    FairShareData* do_find(const string& name);
    int size() const { return (int)entries.size(); }

    // Writes every entry to the store; `locked` 1 when the caller holds the
    // lock, 0 to have it taken. The number of entries written, -1 when there
    // is no store or a write failed (the others are still written).
    int update_all(const char* label, int locked);
    // Reads the store's entries into the table under its lock, merging an
    // entry whose name is already present. False when there is no store or
    // it cannot be read.
    bool readFairShareQueue();

    // The table's coding: one array element (its tag, the entry count, then
    // each entry as a FairShareData object element); the name travels apart.
    // Encoding writes a copy of the entries taken under the lock; decoding
    // adds each entry read under the lock, merging one whose name is
    // present. At most Element::MAX_ARRAY_MEMBERS entries are accepted.
    // 1 on success, 0 on failure (entries read before it stay).
    int route(QvStream& stream);

private:
    template <class Store>
    static FairShareStore* storeAt(const void* address) {
        return *static_cast<Store* const*>(address);
    }
    static int scanned(FairShareData* data, void* table);

    string name;
    Entries entries;  // the values are held through the table's references
    Semaphore table_lock;
    const void* store_address;  // the owner's store pointer (a Store**)
    FairShareStore* (*store_of)(const void* address);
    std::atomic<bool> wait_to_be_sent;
};

#endif

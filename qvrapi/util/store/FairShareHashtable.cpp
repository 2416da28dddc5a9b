/*
 * Keeps named FairShareData entries in memory under one lock, mirrors some changes to a store when
 * one is set, and sends or receives the whole table over a stream. The add and clear calls take
 * the lock and leave the work to the do_ helpers, which take none themselves. The table holds one
 * reference on each entry, taken when it goes in and given back when it is cleared. Adding, the db
 * clears and update_all write to the store; reading from it, receiving and plain clearing change
 * memory only.
 */
#include "util/FairShareHashtable.h"

#include <vector>

#include "fwork/QvStream.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/FairShareData.h"

namespace {

// The lock's name in the lock records.
string lockName(const string& table) {
    string desc;
    desc.sprintf("Lock for FairShareHashtable %s", table.c_str());
    return desc;
}

}  // namespace

// The semaphore starts at 1, meaning free, and lock takes it to 0.
FairShareHashtable::FairShareHashtable(const char* name)
    : name(name ? name : "NewTable"),
      table_lock(1, 0, Semaphore::SEM_DEFAULT),
      store_address(0),
      store_of(0),
      wait_to_be_sent(false) {
    // The parameter hides the member and may be null, hence this->name.
    dprintfx(D_FAIRSHARE, "FAIRSHARE: FairShareHashtable %s has been created.\n", this->name.c_str());
}

// Clears memory only, so the store keeps its entries. A table named doomed uses the label "doomed
// Destructor".
FairShareHashtable::~FairShareHashtable() {
    string label = name;
    label += " Destructor";
    clear(label.c_str());
}

void FairShareHashtable::lock(const char* label) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    // Both flags are read once, before the wait, so a change while waiting cannot give a "Got"
    // line or a hold record without its request.
    bool traced = dprintf_enabled(D_LOCK);
    if (traced)
        dprintfx(D_LOCK, "FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for write, value = %d\n", who,
                 name.c_str(), lockValue());
    bool recorded = dprintf_enabled(D_LOCKLOG);
    string desc;
    if (recorded) {
        desc = lockName(name);
        loglock(&table_lock, LOCK_REQUEST, 1, who, __LINE__, desc.c_str());
    }
    table_lock.p();
    if (traced) dprintfx(D_LOCK, "FAIRSHARE: %s: Got FairShareHashtable write lock, value = %d\n", who, lockValue());
    if (recorded) loglock(&table_lock, LOCK_HOLD, 1, who, __LINE__, desc.c_str());
}

void FairShareHashtable::unlock(const char* label) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    if (dprintf_enabled(D_LOCK))
        dprintfx(D_LOCK, "FAIRSHARE: %s: Releasing lock on FairShareHashtable %s , value = %d\n", who,
                 name.c_str(), lockValue());
    // Recorded before v(), while this thread still holds the lock.
    if (dprintf_enabled(D_LOCKLOG)) loglock(&table_lock, LOCK_RELEASE, 2, who, __LINE__, lockName(name).c_str());
    table_lock.v();
}

// Locks this table only, so the caller must keep other from changing meanwhile. The label is
// passed on as given: with a null one, do_add names itself in its messages.
void FairShareHashtable::add(FairShareHashtable* other, const char* label) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    lock(who);
    do_add(other, label);
    unlock(who);
}

void FairShareHashtable::clear(const char* label) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    lock(who);
    do_clear(label, false);
    unlock(who);
}

void FairShareHashtable::clear_db(const char* label) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    lock(who);
    do_clear(label, true);
    unlock(who);
}

// One hold covers both steps, so a thread that waits for the lock cannot find the table emptied
// but not yet refilled.
void FairShareHashtable::clear_db_and_add(FairShareHashtable* other, const char* label) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    lock(who);
    do_clear(label, true);
    do_add(other, label);
    unlock(who);
}

void FairShareHashtable::waitToBeSent(bool value) {
    // An unchanged value returns before the message, so the log shows changes only.
    if (wait_to_be_sent.load() == value) return;
    dprintfx(D_FAIRSHARE, "FAIRSHARE: wait_to_be_sent is set to %s in %s\n", value ? "true" : "false",
             name.c_str());
    wait_to_be_sent = value;
}

void FairShareHashtable::do_add(FairShareHashtable* other, const char* label) {
    // Adding a table to itself would merge each entry with itself and double its cpu.
    if (!other || other == this) return;
    const char* who = label ? label : __PRETTY_FUNCTION__;
    FairShareStore* store = currentStore();
    for (Entries::iterator it = other->entries.begin(); it != other->entries.end(); ++it) {
        FairShareData* theirs = it->_value;
        Entries::iterator mine = entries.find(theirs->name());
        FairShareData* kept;
        int rc = 0;
        if (mine != entries.end()) {
            kept = mine->_value;
            kept->merge(*theirs);
            // The store receives the merged total, 12.5 for 10.0 plus 2.5, not the amount added.
            if (store) rc = store->update(*kept);
        } else {
            // A copy keeps the tables independent: later merges here leave the other table's
            // object alone.
            kept = theirs->duplicate();
            kept->get_ref(who);
            entries.insert(kept->name(), kept);
            if (store) rc = store->store(*kept);
        }
        // A failed write is only logged; the entry stays changed in memory and the loop goes on.
        if (rc < 0)
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Unable to store FairShareData %s of %s in the spool.\n", who,
                     kept->name().c_str(), name.c_str());
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: FairShareData %s in %s: cpu = %f, time stamp = %lld.\n", who,
                 kept->name().c_str(), name.c_str(), kept->cpu(), kept->timeStamp());
    }
}

// The caller holds the lock. Entries leave the table even when the store reports that it could not
// remove one.
void FairShareHashtable::do_clear(const char* label, bool db) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    FairShareStore* store = db ? currentStore() : 0;
    std::vector<FairShareData*> gone;
    for (Entries::iterator it = entries.begin(); it != entries.end(); ++it) {
        gone.push_back(it->_value);
        if (store && store->terminate(*it->_value) < 0)
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Unable to remove FairShareData %s of %s from the spool.\n",
                     who, it->_value->name().c_str(), name.c_str());
    }
    // Emptied first, so that no entry is reachable while it is released.
    entries.clear();
    // Gives back the table's reference; an object that is also held elsewhere lives on.
    for (FairShareData* data : gone) data->rel_ref(who);
    if (!gone.empty())
        dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %d FairShareData objects removed from %s%s.\n", who, (int)gone.size(),
                 name.c_str(), db ? " and from the spool" : "");
}

// Takes no lock and writes nothing to the store. Returns 1 when data itself goes in, with a
// reference of the table's own, and 0 for null or when it was merged into an entry of the same
// name. In both cases the caller keeps its own reference and must release it.
int FairShareHashtable::do_insert(FairShareData* data, const char* label) {
    if (!data) return 0;
    Entries::iterator present = entries.find(data->name());
    if (present != entries.end()) {
        present->_value->merge(*data);
        return 0;
    }
    data->get_ref(label ? label : __PRETTY_FUNCTION__);
    entries.insert(data->name(), data);
    return 1;
}

// No reference is added, so the pointer is good only while the entry stays in the table.
FairShareData* FairShareHashtable::do_find(const string& key) {
    Entries::iterator it = entries.find(key);
    return it == entries.end() ? 0 : it->_value;
}

// A nonzero locked means the caller already holds the lock; taking the semaphore again would
// block. Returns the number of entries written, or -1 without a store or after a failed write,
// though the remaining entries are still tried.
int FairShareHashtable::update_all(const char* label, int locked) {
    const char* who = label ? label : __PRETTY_FUNCTION__;
    if (!locked) lock(who);
    FairShareStore* store = currentStore();
    int written = 0;
    bool failed = store == 0;
    for (Entries::iterator it = entries.begin(); store && it != entries.end(); ++it) {
        if (store->update(*it->_value) < 0) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: %s: Unable to store FairShareData %s of %s in the spool.\n", who,
                     it->_value->name().c_str(), name.c_str());
            failed = true;
        } else {
            written++;
        }
    }
    if (!locked) unlock(who);
    return failed ? -1 : written;
}

// Callback for the store's scan, with the hashtable passed as a plain pointer. readFairShareQueue
// holds the lock around the scan, so do_insert is called directly.
int FairShareHashtable::scanned(FairShareData* data, void* table) {
    if (!data) return 0;
    FairShareHashtable* self = static_cast<FairShareHashtable*>(table);
    self->do_insert(data, "bool FairShareHashtable::readFairShareQueue()");
    // The store's reference: the table keeps one of its own, or merged it.
    data->rel_ref("bool FairShareHashtable::readFairShareQueue()");
    return 0;
}

// Merges the saved entries into those present: 1.0 in memory and 4.0 saved give 5.0, so a second
// read adds the saved amounts again. Returns false without a store or when the scan gives a
// negative result.
bool FairShareHashtable::readFairShareQueue() {
    lock(__PRETTY_FUNCTION__);
    FairShareStore* store = currentStore();
    int rc = store ? store->scan(&FairShareHashtable::scanned, this) : -1;
    // Taken under the lock, because the message is printed after the release.
    int held = size();
    unlock(__PRETTY_FUNCTION__);
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: %d FairShareData objects in %s after reading the spool, rc = %d.\n",
             __PRETTY_FUNCTION__, held, name.c_str(), rc);
    return rc >= 0;
}

// The entries travel as one array element of FairShareData objects, so a
// reader that does not want them can skip them as any other element.
int FairShareHashtable::route(QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE: {
        // Copies made under the lock are written after it: no stream I/O
        // while the table is locked.
        std::vector<FairShareData*> copies;
        lock(__PRETTY_FUNCTION__);
        for (Entries::iterator it = entries.begin(); it != entries.end(); ++it) {
            copies.push_back(it->_value->duplicate());
            copies.back()->get_ref(__PRETTY_FUNCTION__);
        }
        unlock(__PRETTY_FUNCTION__);
        int tag = QV_ArrayType;
        int n = (int)copies.size();
        int ok = stream.route(tag) && stream.route(n);
        // The loop goes on after a failed write so that each copy is still released.
        for (FairShareData* copy : copies) {
            if (ok) ok = copy->route(stream);
            copy->rel_ref(__PRETTY_FUNCTION__);
        }
        return ok ? 1 : 0;
    }
    case XDR_DECODE: {
        int tag, n;
        if (!stream.route(tag) || tag != QV_ArrayType) return 0;
        if (!stream.route(n) || n < 0 || n > Element::MAX_ARRAY_MEMBERS) return 0;
        // Entries are added as they arrive: a count larger than what the
        // record carries costs no more than the entries really received.
        for (int i = 0; i < n; i++) {
            FairShareData* data = new FairShareData;
            data->get_ref(__PRETTY_FUNCTION__);
            Element* element = data;
            int ok = Element::route_decode(stream, element);
            if (ok) {
                // Locked per entry and only after it has been read, so waiting for the stream does
                // not hold the lock. Entries received before a failure stay in the table.
                lock(__PRETTY_FUNCTION__);
                do_insert(data, __PRETTY_FUNCTION__);
                unlock(__PRETTY_FUNCTION__);
            }
            // Drops the local reference on success and failure alike; an inserted entry lives on
            // through the table's own.
            data->rel_ref(__PRETTY_FUNCTION__);
            if (!ok) return 0;
        }
        return 1;
    }
    // Other stream operations move no data and count as success.
    default:
        return 1;
    }
}

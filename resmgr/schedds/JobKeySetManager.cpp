/*
 * Gives each host name a job key range of its own and keeps the assignments in the spool file
 * "keys". getJobKeySet answers a known host from the list in memory; for a new one it picks the
 * lowest free range and saves the whole list before returning it. The `loaded` flag ties the two
 * together: until the file has been read once, no range is looked up or given out.
 */
#include "JobKeySetManager.h"

#include <vector>

#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {

const RmSpoolFile::Texts TEXTS = {"JobKeySetManager", "doLoadJobKeySets", "doSaveJobKeySets",
                                  "Loading Job Key Sets.\n", "Saving Job Key Sets.\n"};

}  // namespace

JobKeySetManager::JobKeySetManager(StoreFiles* files)
    : job_keys_lock(1, 0), file(TEXTS, "keys", files) {
    listSettings(job_key_sets);
}

JobKeySetManager::~JobKeySetManager() { destroyJobKeySets(); }

// Applied to the member list and to the temporary one in readFile, so that sets are handled alike
// in both.
void JobKeySetManager::listSettings(ContextList<JobKeySet>& list) {
    list.notOwner();
    list.donotLocate();
}

// No other method here takes this lock, so callers that share the manager between threads must
// hold it around their calls.
void JobKeySetManager::lock(const char* caller, const char* name, int line) {
    writeLockTraced(job_keys_lock, caller, line, name);
}

void JobKeySetManager::unlock(const char* caller, const char* name, int line) {
    unlockTraced(job_keys_lock, caller, line, name);
}

void JobKeySetManager::addJobKeySet(JobKeySet* set) {
    cursor_t c = nullptr;
    job_key_sets.insert_last(set, c);
}

void JobKeySetManager::destroyJobKeySets() {
    while (job_key_sets.size() > 0) job_key_sets.delete_first();
}

// The sets held are dropped first, so pointers obtained earlier from getJobKeySet or the cursor
// calls must not be used afterwards without a reference of their own.
void JobKeySetManager::replaceJobKeySets(ContextList<JobKeySet>& sets) {
    destroyJobKeySets();
    job_key_sets.transfer(sets);
}

JobKeySet* JobKeySetManager::firstJobKeySet(cursor_t& cursor) {
    cursor = nullptr;
    return job_key_sets.next(cursor);
}

JobKeySet* JobKeySetManager::nextJobKeySet(cursor_t& cursor) { return job_key_sets.next(cursor); }

// On true the file is open and the caller must call closeFile on every path out.
bool JobKeySetManager::openFile() {
    if (!file.open()) return false;
    if (!file.isNew()) return true;
    // A file removed while the daemon ran starts again from what is in
    // memory: emptying the list would let a range still in use go out again.
    dprintfx(D_FULLDEBUG,
             "Job Key Sets file is new and will be initialized to contain the %d Job Key Sets in "
             "memory.\n",
             job_key_sets.size());
    file.save(job_key_sets);
    return true;
}

void JobKeySetManager::loadJobKeySets() {
    // On failure `loaded` keeps its value and the list stays as it is; if nothing was loaded
    // before, getJobKeySet tries the read again.
    if (!openFile()) {
        dprintfx(D_ALWAYS, "loadJobKeySets() ERROR - Stream is not available.\n");
        return;
    }
    readFile();
    printJobKeySets(job_key_sets);
    closeFile();
}

void JobKeySetManager::readFile() {
    loaded = true;
    // A new file has just been written from memory by openFile, so there is nothing to read and
    // the list stays.
    if (file.isNew()) return;
    ContextList<JobKeySet> read;
    listSettings(read);
    file.load(read);
    replaceJobKeySets(read);
}

// Returns the host's set, or null when the file cannot be opened or saved or no range is free. The
// list keeps the set alive; no reference is taken for the caller.
JobKeySet* JobKeySetManager::getJobKeySet(const string& name) {
    if (!loaded) {
        // The load at configuration found the file locked: the ranges it
        // holds come first, or one of them could be given out again.
        if (!openFile()) {
            dprintfx(D_ALWAYS, "getJobKeySet() ERROR - Stream is not available.\n");
            return nullptr;
        }
        readFile();
        closeFile();
    }
    // Indexed by range number from 1, hence the extra element; entry 0 is never searched.
    std::vector<bool> used(RANGE_COUNT + 1, false);
    cursor_t c = nullptr;
    for (JobKeySet* set = job_key_sets.next(c); set != nullptr; set = job_key_sets.next(c)) {
        if (set->name() == name) {
            dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x> located.\n",
                     set->name().c_str(), set->jobKeyRangeStart());
            return set;
        }
        // As unsigned, a negative start becomes a large number and fails the bound, so a bad value
        // from the file cannot index outside `used`.
        unsigned start = (unsigned)set->jobKeyRangeStart();
        if (start % RANGE_STEP == 0 && start / RANGE_STEP <= RANGE_COUNT) used[start / RANGE_STEP] = true;
    }
    dprintfx(D_FULLDEBUG, "getJobKeySet(): \"%s\" requests JobKeySet for the first time.\n",
             name.c_str());
    // Reached only for a host without a range, so repeat requests need no file access once the
    // list is loaded.
    if (!openFile()) {
        dprintfx(D_ALWAYS, "getJobKeySet() ERROR - Stream is not available.\n");
        return nullptr;
    }
    // The lowest gap is taken: with 0x10000 and 0x30000 in use, entries 1 and 3 are set, the
    // search stops at 2 and the host gets 0x20000.
    int index = 1;
    while (index <= RANGE_COUNT && used[index]) index++;
    if (index > RANGE_COUNT) {
        dprintfx(D_ALWAYS, "getJobKeySet() ERROR - Ran out of free JobKeySets.\n");
        closeFile();
        return nullptr;
    }
    JobKeySet* set = JobKeySet::createNew();
    set->name(name);
    set->jobKeyRangeStart(index * RANGE_STEP);
    dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x> assigned for the first time.\n",
             name.c_str(), set->jobKeyRangeStart());
    // Added before the save because the file is written from the whole list.
    addJobKeySet(set);
    if (!file.save(job_key_sets)) {
        // A range that is not in the file could go to another host after a
        // restart: it is not given out, and the host asks again.
        dprintfx(D_ALWAYS,
                 "getJobKeySet() ERROR - The Job Key Sets could not be saved; the range 0x%x is not "
                 "given to \"%s\".\n",
                 set->jobKeyRangeStart(), name.c_str());
        c = nullptr;
        // Without this removal the host's next request would find the unsaved set in memory and be
        // given it. The message above comes first because the removal may free the set.
        job_key_sets.delete_elem(set, c);
        closeFile();
        return nullptr;
    }
    closeFile();
    return set;
}

void printJobKeySets(ContextList<JobKeySet>& sets) {
    ContextList<JobKeySet>::cursor_t c = nullptr;
    for (JobKeySet* set = sets.next(c); set != nullptr; set = sets.next(c))
        dprintfx(D_FULLDEBUG, "JobKeySet <name=\"%s\", job_key_range_start=0x%x>\n", set->name().c_str(),
                 set->jobKeyRangeStart());
}

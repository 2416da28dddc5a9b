// The job-key ranges of the job-queue daemon hosts, kept in the spool file
// "keys": a host gets the lowest free range on its first request and the
// same one on every later request, across restarts of either daemon. The
// list in memory is the truth after the load at configuration; the file is
// written when a range is given out, and a file found missing is written
// again from the list in memory, so no range held is ever given twice.
//
// Every user holds the manager's lock for write (lock/unlock); the caller
// reads what it needs from a set before it lets the lock go.
#ifndef QV_RESMGR_JOB_KEY_SET_MANAGER_H
#define QV_RESMGR_JOB_KEY_SET_MANAGER_H

#include "JobKeySet.h"
#include "RmSpoolFile.h"
#include "thread/Semaphore.h"
#include "util/ContextList.h"

class StoreFiles;

class JobKeySetManager {
public:
    typedef ContextList<JobKeySet>::cursor_t cursor_t;
    // Range starts are multiples of this, from it up to below 0x80000000.
    enum { RANGE_STEP = 0x10000, RANGE_COUNT = 0x7fff };

    explicit JobKeySetManager(StoreFiles* files = nullptr);
    virtual ~JobKeySetManager();
    JobKeySetManager(const JobKeySetManager&) = delete;
    JobKeySetManager& operator=(const JobKeySetManager&) = delete;

    // The manager's lock, traced under `name` ("job_key_set_manager" at
    // configuration, "job_keys" for a reset).
    void lock(const char* caller, const char* name, int line = __builtin_LINE());
    void unlock(const char* caller, const char* name, int line = __builtin_LINE());

    // The set of `name` (byte comparison; the first one listed), given out
    // now when there is none: null when the file cannot be opened or
    // written or every range is taken. The manager keeps the set.
    virtual JobKeySet* getJobKeySet(const string& name);
    // Appends `set` with the list's reference; the caller saves.
    virtual void addJobKeySet(JobKeySet* set);
    // Lets every set go, then takes the sets of `sets` over (left empty).
    virtual void replaceJobKeySets(ContextList<JobKeySet>& sets);
    virtual void destroyJobKeySets();
    // Replaces the list by the file's (a missing file is written from the
    // list). Nothing changes when the file cannot be had; the first range
    // asked for then reads the file first.
    void loadJobKeySets();

    int jobKeySetCount() { return job_key_sets.size(); }
    JobKeySet* firstJobKeySet(cursor_t& cursor);
    JobKeySet* nextJobKeySet(cursor_t& cursor);

    std::string spoolDirectory() const { return file.spoolDirectory(); }
    void spoolDirectory(const std::string& directory) { file.spoolDirectory(directory); }
    std::string filename() const { return file.filename(); }
    void filename(const std::string& name) { file.filename(name); }

private:
    // Opens and locks the file; a new one gets the sets in memory.
    bool openFile();
    void closeFile() { file.close(); }
    static void listSettings(ContextList<JobKeySet>& list);

    // Reads the file into the list (the file open).
    void readFile();

    Semaphore job_keys_lock;
    RmSpoolFile file;
    // The file was read once: until then the list may lack what it holds
    // (another process held it at the load), and no range may go out.
    bool loaded = false;
    ContextList<JobKeySet> job_key_sets;  // one reference on each
};

// Logs each set under D_FULLDEBUG.
void printJobKeySets(ContextList<JobKeySet>& sets);

#endif

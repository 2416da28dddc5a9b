// The job-queue daemon's private record of one live step: its machines as
// an indexed array, the outbound step transactions in flight, the usage
// roll-ups of failed machines and a few marks. Never coded: the daemon
// stores and sends the WmStep. Reference counted (get_stepRef /
// rel_stepRef, labelled with the holder); the step tree, every machine the
// step is filed on and every thread working on the step hold one. The
// record holds one reference on its ScheddJob.
//
// Locks: the step lock (the WmStep's, "Lock for Step %s") guards the step
// and this record's marks; activeTrans_lock the transactions in flight;
// _failureRollupCacheLock the cache, with _usageLock inside it.
#ifndef QV_SCHEDD_SCHEDD_STEP_H
#define QV_SCHEDD_SCHEDD_STEP_H

#include <vector>

#include "job/Rusage.h"
#include "job/Status.h"
#include "sdo/Context.h"
#include "thread/Semaphore.h"
#include "util/String.h"
#include "util/UiList.h"

class GetDceProcess;
class OutboundTransAction;
class QvMachine;
class ScheddJob;
class ScheddMachine;
class TaskVars;
class WmStep;

// The usage roll-up traces of a step's records and status reports.
const unsigned long long D_ROLLUP = 0x8020000000ULL;

enum ScheddStepFlags {
    DONT_TELL_NEGOTIATOR = 1,
    PURGING_TRANSACTIONS = 2,
    VERIFY_PENDING = 4,
    DONT_SEND_MAIL = 8,
    START_PENDING = 16,
    INITIALIZING = 32,
    // The step was counted toward its job's end; cleared when it enters a
    // state that is not an end state, so a repeated end is counted once.
    COUNTED_AS_ENDED = 64,
};

class ScheddStep : public Context {
public:
    // A cached roll-up of a failed machine's usages.
    struct rollupEntry {
        QvMachine* qvmach;
        Status::state_code cachedState;  // of the status that came with it
        Rusage starterUsage;
        Rusage stepUsage;
    };

    // Files the step on each machine by its current status (the step's
    // machine list is built when it has machines). `job` is the step's job
    // record, with a job reference the caller took for this record.
    ScheddStep(WmStep* step, ScheddJob* job);
    ~ScheddStep() override;

    int get_stepRef(const char* label);
    // The caller must not touch the record afterwards.
    int rel_stepRef(const char* label);

    // The step lock, exclusive or shared; UnLock releases either.
    void Lock(const char* caller);
    void ShareLock(const char* caller);
    void UnLock(const char* caller);

    void createMachineList();
    int machineCount() const { return machine_count; }
    QvMachine* machineAt(int i) const;
    // Machine i's name, "" for an empty slot: what the logs print.
    const char* machineNameAt(int i) const;
    // The step's job is an interactive one.
    bool interactive() const;
    // The machine of the step's primary task; null when none qualifies.
    QvMachine* getPrimaryMachine();

    // The machine's state for this step, keeping its filing in step: the
    // filed states set the status and file the step, the other set states
    // set it only, every other value changes nothing. Each returns the
    // status's state after the call.
    Status::state_code enqueueStep(ScheddMachine* m, Status* s, Status::state_code n);
    void dequeueStep(ScheddMachine* m, Status* s);
    Status::state_code requeueStep(ScheddMachine* m, Status* s, Status::state_code n);
    // The same by index into the machine list.
    Status::state_code enqueueStep(int i, Status::state_code n);
    void dequeueStep(int i);
    Status::state_code requeueStep(int i, Status::state_code n);

    // The outbound step transactions in flight (each entry holds a
    // reference); purge runs each one's purge() outside the lock.
    void enqueued(OutboundTransAction* t);
    void dequeued(OutboundTransAction* t);
    void purgeTransActions();
    int activeTransActionCount();

    // Steps still outstanding in the job after this one ended (0: the last).
    int incrementCompletedCount();

    void addFailureRollupEntry(QvMachine* m, Status& status, Rusage& starter, Rusage& step);
    int failureRollupCount();
    // Adds a roll-up to the step's usage totals (under _usageLock).
    void accumulateUsage(const Rusage& step, const Rusage& starter);
    // Adds the cached roll-ups of machines whose final status has not come
    // to the step's totals, drops the others, empties the cache.
    void scrubRollupUsages();
    // Copies the usage totals into the step's usage (under _usageLock
    // held shared).
    void transferRollupUsages();

    // A new dispatch usage for the machine's status, filed with the step's
    // usage of that machine (made when `insert_machine`).
    void initDispatchUsage(QvMachine* machine, Status* status, bool insert_machine);
    // A step taken over from another daemon's spool: its dispatch usages,
    // and its idle machines filed by the step's state.
    void initStatus();

    // The credential proxy with a reference for the caller (null: none).
    GetDceProcess* proxy();
    // Holds `pp` (a reference of the record's own) instead of the proxy
    // held before.
    void proxy(GetDceProcess* pp);
    // With the step lock: 1 with a proxy held, -1 when none can be started.
    int startProxy();

    // Never coded.
    int encode(QvStream&) override { return 1; }
    int decode(QV_Specification, QvStream&) override { return 1; }
    Element* fetch(QV_Specification) override { return nullptr; }
    Element* fetch(const char* name) override { return Context::fetch(name); }
    int insert(QV_Specification, Element*) override { return 1; }

    // The status of machine `m` in the step's machine-status set, by name.
    Status* statusOf(QvMachine* m);
    // Puts migrated machine `to` in `from`'s place: in the step's
    // machine-status set (Step::replaceMigrationMachine) under both
    // machines' write locks, then at `from`'s index in machine_list with
    // its Status in completion_record. Nothing changes when either machine
    // is unknown. The two locks are taken in name order, so that two steps
    // swapping machines in opposite directions cannot deadlock. The
    // caller holds the step lock.
    void replaceMigrationMachine(const string& from, const string& to);

    WmStep* step;
    string ssid;
    TaskVars* taskVars = nullptr;
    ScheddJob* schedd_job;
    int flags = 0;
    QvMachine** machine_list = nullptr;
    UiList<OutboundTransAction> activeTransActions;
    std::vector<rollupEntry*> failureRollupCache;
    Semaphore _failureRollupCacheLock;
    Rusage step_usage_total;
    Rusage starter_usage_total;
    Semaphore _usageLock;
    Semaphore activeTrans_lock;
    Status** completion_record = nullptr;
    int reject_count = 0;
    int reject_mach = -1;
    int* mach_flags = nullptr;
    int acct_update_count = 0;
    int master_port = -1;

private:
    GetDceProcess* _proxy = nullptr;
    int machine_count = 0;
};

#endif

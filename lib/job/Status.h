// Status: the state of one machine's part of a step, as its start daemon
// last reported it, with the messages, exit status and usage of that part.
// A step holds one per machine in its machine-status set, which holds a
// reference on it; the step's lock guards the fields. The two Rusage
// records are the Status's own (one reference each); the dispatch usage it
// points at, when any, is its machine usage's, with one reference of the
// Status's.
#ifndef QV_JOB_STATUS_H
#define QV_JOB_STATUS_H

#include "job/DispatchUsage.h"
#include "job/Rusage.h"
#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/String.h"
#include "fwork/Vector.h"

class Status : public Context, public QvAllocatorSlot<Status> {
public:
    // The 25 states of a machine's part of a step. Their printable names
    // are the enumerators without "STATE_" (stateName).
    enum state_code {
        STATE_IDLE = 0,
        STATE_PENDING = 1,
        STATE_READY = 2,
        STATE_SOME_RUNNING = 3,
        STATE_RUNNING = 4,
        STATE_SUSPENDED = 5,
        STATE_COMPLETE_PENDING = 6,
        STATE_REJECT_PENDING = 7,
        STATE_REMOVE_PENDING = 8,
        UNUSED_STATE_0 = 9,
        STATE_VACATE_PENDING = 10,
        STATE_COMPLETED = 11,
        STATE_REJECTED = 12,
        STATE_REMOVED = 13,
        STATE_MACHINE_DOWN = 14,
        STATE_VACATED = 15,
        STATE_CANCELED = 16,
        STATE_UNINITIALIZED = 17,
        STATE_PREEMPTED = 18,
        STATE_PREEMPT_PENDING = 19,
        STATE_RESUME_PENDING = 20,
        STATE_MIGRATE_PENDING = 21,
        STATE_MIGRATE_RUNNING = 22,
        STATE_MIGRATE_PAUSED = 23,
        STATE_MIGRATE_TERMINATING = 24,
    };
    enum { STATE_COUNT = 25 };

    // How serious the Status's messages are.
    enum msg_level_code { MSG_NONE = 0, MSG_INFO = 1, MSG_ERROR = 2 };

    // States and the exit status 0, no messages, two zeroed Rusage. No
    // reference is taken on the Status itself.
    Status();
    ~Status() override;

    int sub_type() const override { return QV_StatusType; }

    state_code state() const { return (state_code)_state; }
    void state(state_code s) { _state = s; }
    // The state from before a suspension or preemption, kept by its callers.
    state_code previousState() const { return (state_code)_previous_state; }
    void previousState(state_code s) { _previous_state = s; }

    // "IDLE", "PENDING", ... "UNUSED_STATE_0" ... "MIGRATE_TERMINATING";
    // "UNKNOWN" for a value outside the enumeration (a peer may send any).
    static const char* stateName(int s);
    const char* stateName() const { return stateName(_state); }
    // The part has ended: completed, rejected, removed, vacated or canceled.
    bool isTerminated() const;

    // Appends `text` to the messages; the level only ever rises.
    void setMessage(const string& text, msg_level_code level);
    // Drops the messages; the level back to MSG_NONE.
    void clearMessages();
    const Vector<string>& messages() const { return _messages; }
    msg_level_code messageLevel() const { return (msg_level_code)_msg_level; }

    int exitStatus() const { return _exit_status; }
    void exitStatus(int wait_status) { _exit_status = wait_status; }

    // The usage of the starter process and of the step's processes.
    Rusage* starterRusage() const { return _starter_rusage.get(); }
    Rusage* stepRusage() const { return _step_rusage.get(); }
    // Adds a finished child's usage to the step's usage.
    void accumRusage(const struct rusage& child) { _step_rusage->accumulate(child); }
    // The starter's usage becomes this process's own usage so far.
    void setStarterRusage();

    // Takes every value of `received` (a report of the same machine's part);
    // the two Rusage records stay this Status's own, and so does the
    // dispatch usage it points at.
    void update(const Status& received);

    // The usage record of the machine's current dispatch (null: none). The
    // setter takes a reference on `d` and releases the one it replaces.
    DispatchUsage* dispatchUsage() const { return _dispatch_usage.get(); }
    void dispatchUsage(DispatchUsage* d) { _dispatch_usage.reset(d); }
    // Records a vacate of the machine's part in its dispatch usage (event
    // "vacate", now, with the usages so far); nothing without one.
    void addVacateEvent();

    // Marks the Status of a machine below the first level whose usage
    // roll-up waits in the step's failure cache: set when the roll-up is
    // cached, cleared when the machine's own final status is recorded.
    // Kept by the job-queue daemon only; it does not travel.
    bool failureRollup() const { return failure_rollup; }
    void failureRollup(bool on) { failure_rollup = on; }

    // The energy and performance figures a start daemon reports with the
    // machine's part (power in watts, giga-instructions and gigabytes per
    // second, cycles per instruction), and the same four as they stood
    // before the last update.
    struct EnergyFigures {
        double power = 0, gips = 0, gbs = 0, cpi = 0;
    };
    EnergyFigures energy() const { return {_power, _gips, _gbs, _cpi}; }
    void energy(const EnergyFigures& e);
    EnergyFigures previousEnergy() const { return {_pre_power, _pre_gips, _pre_gbs, _pre_cpi}; }
    void previousEnergy(const EnergyFigures& e);

    // The errors the machine's part met, as its start daemon counts them;
    // above 1 the part counts as failed for the user's mail.
    int errorCount() const { return _error_count; }
    void errorCount(int n) { _error_count = n; }
    // The part starts afresh: its error count back to 0.
    void restoreState() { _error_count = 0; }

    // The machine's SMT setting the part ran with, as reported.
    int smtState() const { return _smt_state; }
    void smtState(int smt) { _smt_state = smt; }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/StatusFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    bool failure_rollup = false;
};

#endif

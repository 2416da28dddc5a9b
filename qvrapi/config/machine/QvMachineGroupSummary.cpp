// The machine group query's summary of a group's members.
#include <strings.h>

#include <vector>

#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"

namespace {

// The job-queue daemon's states as its reports carry them.
enum { SCHEDD_AVAILABLE = 0, SCHEDD_DRAINED = 1, SCHEDD_DRAINING = 2, SCHEDD_DOWN = 7 };

// The totals build up here, outside the group, so that no group lock is needed while members are
// read. With no members all of them stay zero, and zeros are what the group then shows.
struct Sums {
    int members = 0;
    int schedd_avail = 0, schedd_down = 0, schedd_drained = 0, schedd_draining = 0, schedd_running = 0;
    int schedd_total = 0, schedd_total_job_steps = 0;
    int starting = 0, idle = 0, held = 0, pending = 0, remove_pending = 0, unexpanded = 0, removed = 0,
        completed = 0, running = 0;
    int startd_avail = 0, startd_down = 0, startd_suspend = 0, startd_idle = 0, startd_running = 0,
        startd_busy = 0, startd_total = 0, startd_running_tasks = 0;

    // One member, read under its lock.
    void add(const QvMachine& m) {
        members++;
        // Available means any state but down, including states the switch below does not count.
        // Members in states 0, 1, 2, 3, 4 and 7 give five available, one down, and one each
        // running, drained and draining.
        if (m.schedd_state != SCHEDD_DOWN) schedd_avail++;
        if (m.get_schedd_runs_here() != 0) schedd_total++;
        switch (m.schedd_state) {
        case SCHEDD_AVAILABLE: schedd_running++; break;
        case SCHEDD_DRAINED: schedd_drained++; break;
        case SCHEDD_DRAINING: schedd_draining++; break;
        case SCHEDD_DOWN: schedd_down++; break;
        default: break;
        }
        schedd_total_job_steps += m.schedd_total_jobs;
        starting += m.schedd_starting;
        idle += m.schedd_idle;
        held += m.schedd_held;
        pending += m.schedd_pending;
        remove_pending += m.schedd_remove_pending;
        unexpanded += m.schedd_unexpanded;
        removed += m.schedd_removed;
        completed += m.schedd_completed;
        running += m.schedd_running;
        const char* state = m.get_startd_state().c_str();
        if (strcasecmp(state, "Down") != 0) startd_avail++;
        if (m.get_startd_runs_here() != 0) startd_total++;
        // Case is ignored, so "BUSY" counts as busy. A state outside these five, such as "Drain",
        // still counts as available but raises no state count.
        if (strcasecmp(state, "Down") == 0) startd_down++;
        else if (strcasecmp(state, "Suspend") == 0) startd_suspend++;
        else if (strcasecmp(state, "Idle") == 0) startd_idle++;
        else if (strcasecmp(state, "Running") == 0) startd_running++;
        else if (strcasecmp(state, "Busy") == 0) startd_busy++;
        startd_running_tasks += m.get_startd_running();
    }
};

}  // namespace

// Locks are taken one after another, not nested: reports take the group's lock while holding their
// machine's, so holding the group's lock while waiting for a machine's could deadlock. The price
// is that members are read at slightly different moments.
void QvMachineGroup::consolidate_machine_info() {
    const char* label = "void QvMachineGroup::consolidate_machine_info()";
    Sums s;
    for (QvMachine* m : memberMachines()) {
        m->shareLockMachine(label);
        s.add(*m);
        m->unlockMachine(label);
        // Gives back the reference that came with the list. It follows the unlock because a last
        // release deletes the machine, lock included.
        m->rel_ref(label);
    }
    // One exclusive hold covers the whole copy, so a reader under the shared lock sees totals of a
    // single run. Plain assignment makes a repeated call replace the old sums.
    group_lock.p();
    member_total = s.members;
    schedd_avail = s.schedd_avail;
    schedd_down = s.schedd_down;
    schedd_drained = s.schedd_drained;
    schedd_draining = s.schedd_draining;
    schedd_running = s.schedd_running;
    schedd_total = s.schedd_total;
    schedd_total_job_steps = s.schedd_total_job_steps;
    step_starting = s.starting;
    step_idle = s.idle;
    step_held = s.held;
    step_pending = s.pending;
    step_remove_pending = s.remove_pending;
    step_unexpanded = s.unexpanded;
    step_removed = s.removed;
    step_completed = s.completed;
    step_running = s.running;
    startd_avail = s.startd_avail;
    startd_down = s.startd_down;
    startd_suspend = s.startd_suspend;
    startd_idle = s.startd_idle;
    startd_running = s.startd_running;
    startd_busy = s.startd_busy;
    startd_total = s.startd_total;
    startd_running_tasks = s.startd_running_tasks;
    group_lock.v();
}

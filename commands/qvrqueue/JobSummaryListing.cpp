/*
 * Prints one line of step counts for each summary row, then a line with the sums.
 * DisplayJobSummaryInfo reads each row through readValue into a fresh Counts, adds it to the
 * running sums and prints it unless only the total is wanted.
 */
#include "JobSummaryListing.h"

#include <cstdlib>

#include "JobQuery.h"
#include "QueueOptions.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvError.h"

namespace {

struct Counts {
    int waiting = 0, pending = 0, running = 0, held = 0, preempted = 0;

    // Derived on demand, so it cannot drift from the five counts: 2 waiting and 1 running give 3.
    int total() const { return waiting + pending + running + held + preempted; }
    void add(const Counts& row) {
        waiting += row.waiting;
        pending += row.pending;
        running += row.running;
        held += row.held;
        preempted += row.preempted;
    }
};

void printLine(const char* name, const Counts& c) {
    dprintfx(USER_MESSAGE, 14, 836,
             "%1$s: %2$d job steps in queue, %3$d waiting, %4$d pending, %5$d running, %6$d held, %7$d preempted.\n",
             name, c.total(), c.waiting, c.pending, c.running, c.held, c.preempted);
}

// A value the library cannot read leaves `out` as it was: 0 here.
template <class T>
void readValue(QvrHandle* handle, void* row, int id, T* out) {
    QvError* error = nullptr;
    qvr_get_data(handle, row, id, out, &error);
    delete error;
}

}  // namespace

void DisplayJobSummaryInfo(QvrHandle* handle, void** rows, int count, int minor) {
    if (rows == nullptr) exitCommand(1);
    Counts sums;
    int grandTotal = 0;
    for (int i = 0; i < count; i++) {
        // Declared inside the loop so that a count which cannot be read shows 0, not the previous
        // row's value.
        Counts row;
        char* name = nullptr;
        readValue(handle, rows[i], QVR_JobSummaryWaitingCount, &row.waiting);
        readValue(handle, rows[i], QVR_JobSummaryRunningCount, &row.running);
        readValue(handle, rows[i], QVR_JobSummaryPendingCount, &row.pending);
        readValue(handle, rows[i], QVR_JobSummaryHeldCount, &row.held);
        readValue(handle, rows[i], QVR_JobSummaryPreemptedCount, &row.preempted);
        readValue(handle, rows[i], QVR_JobSummaryName, &name);
        sums.add(row);
        if (minor != QRY_TOTAL) printLine(name != nullptr ? name : "", row);
        grandTotal += row.total();
        // The name read for this row is released here, after its last use; a null name is fine for
        // free.
        free(name);
    }
    // When all counts are 0, the no-status message replaces the total line, even if rows with zero
    // counts were printed above.
    if (grandTotal > 0)
        printLine("Total", sums);
    else
        noJobStatus();
}

/*
 * Turns a machine from a query answer into a flat record for the short listings, and puts an array
 * of such records in order. CreateMachStatusShort reads values by id through valueOf, which
 * supplies a fallback when a read fails, so one missing value does not stop the rest. The record
 * owns its texts as heap memory, and the old text is released before a new one is stored.
 * sortRecords then orders the record pointers with a comparator such as Name_Comp.
 */
#include "MachStatusShort.h"

#include <cstdlib>
#include <vector>

#include "MachineResourceTexts.h"
#include "StatusGlobals.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "config/QvMachine.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

namespace {

// A value of the machine, or `fallback` when the row cannot be read.
template <class T>
T valueOf(QvrHandle* handle, void* machine, int id, T fallback) {
    // The fallback's type fixes T, and with it the size of the variable the call writes into; that
    // is why callers pass 0LL, 0.0 or a cast to int.
    T value = fallback;
    QvError* error = nullptr;
    qvr_get_data(handle, machine, id, &value, &error);
    delete error;
    return value;
}

// Stores the returned pointer itself, without a copy, and null when the read fails. The field is
// freed first, so it must hold null or heap memory: a record has to be zeroed before its first
// fill.
void setText(char*& field, QvrHandle* handle, void* machine, int id) {
    free(field);
    field = valueOf<char*>(handle, machine, id, nullptr);
}

// Copies the text because the sources are literals or a string about to go away, while the next
// fill calls free() on the field.
void setCopy(char*& field, const char* text) {
    free(field);
    field = strdupx(text);
}

const char* scheddStateText(int state) {
    switch (state) {
    case QVR_JOB_MGR_AVAILABLE: return "Avail";
    case QVR_JOB_MGR_DRAINED: return "Drained";
    case QVR_JOB_MGR_DRAINING: return "Draining";
    case QVR_JOB_MGR_FLUSHED: return "Flushed";
    case QVR_JOB_MGR_FLUSHING: return "Flushing";
    case QVR_JOB_MGR_DOWN: return "Down";
    default: return "Unknown";
    }
}

int nonNegative(int count) { return count < 0 ? 0 : count; }

}  // namespace

void CreateMachStatusShort(QvrHandle* handle, void* machine, MACH_STATUS_SHORT* record, string cluster_name) {
    MACH_STATUS_SHORT& r = *record;
    setText(r.name, handle, machine, QVR_MachineName);
    int schedd = valueOf(handle, machine, QVR_MachineScheddState, (int)QVR_JOB_MGR_OTHER);
    r.schedd_avail = schedd == QVR_JOB_MGR_DOWN ? 0 : 1;
    setCopy(r.schedd_state, scheddStateText(schedd));
    r.schedd_jobq = valueOf(handle, machine, QVR_MachineScheddTotalJobs, 0);
    r.jobs_scheduled = 0;
    // Each count is clamped before it is added, so a negative one cannot lower the sum: 3, -1, 2
    // and 0 give 5.
    for (int id : {QVR_MachineScheddStepRunning, QVR_MachineScheddStepPending, QVR_MachineScheddStepStarting,
                   QVR_MachineScheddStepRemovePending})
        r.jobs_scheduled += nonNegative(valueOf(handle, machine, id, 0));

    setText(r.startd_state, handle, machine, QVR_MachineStartdState);
    // A state that could not be read is null and counts as available.
    r.startd_avail = r.startd_state != nullptr && strcmpx(r.startd_state, "Down") == 0 ? 0 : 1;
    double load = valueOf(handle, machine, QVR_MachineLoadAverage, 0.0);
    r.load_avg = load < 0 ? 0 : load;
    int idle = valueOf(handle, machine, QVR_MachineKbddIdle, 0);
    r.kbd_idle = idle > 9999 ? 9999 : idle;
    setText(r.arch, handle, machine, QVR_MachineArchitecture);
    setText(r.op_sys, handle, machine, QVR_MachineOperatingSystem);

    r.virt_mem = valueOf(handle, machine, QVR_MachineVirtualMemory, 0LL);
    r.real_mem = valueOf(handle, machine, QVR_MachineRealMemory, 0LL);
    r.exe_disk = valueOf(handle, machine, QVR_MachineDisk, 0LL);
    r.cpus = valueOf(handle, machine, QVR_MachineCpus, 0);
    r.custom_metric = valueOf(handle, machine, QVR_MachineCustomMetric, 0);

    QvMachine* m = static_cast<QvMachine*>(machine);
    free(r.consumable_res);
    r.consumable_res = consumableResourcesText(m, false, W_option ? 0 : 2048);
    free(r.mcms);
    r.mcms = mcmsText(m, 13, false);

    setCopy(r.cluster_name, cluster_name.c_str());
    r.supernode = valueOf(handle, machine, QVR_MachineSupernode, -1);
}

// The arguments point at array elements, which are themselves record pointers, hence the double
// indirection. A key that is null in either record is skipped, and two records without a pair of
// names to compare count as equal.
int Name_Comp(const void* a, const void* b) {
    const MACH_STATUS_SHORT* x = *static_cast<MACH_STATUS_SHORT* const*>(a);
    const MACH_STATUS_SHORT* y = *static_cast<MACH_STATUS_SHORT* const*>(b);
    int order;
    if (x->arch != nullptr && y->arch != nullptr && (order = strcmpx(x->arch, y->arch)) != 0) return order;
    if (x->op_sys != nullptr && y->op_sys != nullptr && (order = strcmpx(x->op_sys, y->op_sys)) != 0) return order;
    if (x->name != nullptr && y->name != nullptr) return strcmpx(x->name, y->name);
    return 0;
}

// With 5 records the passes use widths 1, 2 and 4; in the last, the run 0 to 3 is merged with the
// single record 4. The right-hand record is taken only when it compares less, so equal records
// keep their order.
void sortRecords(MACH_STATUS_SHORT** records, int count, int (*compare)(const void*, const void*)) {
    if (count < 2) return;
    std::vector<MACH_STATUS_SHORT*> merged(count);
    // Bottom-up: runs of `width` merged pairwise into `merged`, then back.
    for (int width = 1; width < count; width *= 2) {
        for (int low = 0; low < count; low += 2 * width) {
            int mid = low + width < count ? low + width : count;
            int high = low + 2 * width < count ? low + 2 * width : count;
            int i = low, j = mid, k = low;
            while (i < mid && j < high) merged[k++] = compare(&records[j], &records[i]) < 0 ? records[j++] : records[i++];
            while (i < mid) merged[k++] = records[i++];
            while (j < high) merged[k++] = records[j++];
        }
        // The next pass compares and reads from `records`, so the merged runs must be back there
        // before the width doubles.
        for (int i = 0; i < count; i++) records[i] = merged[i];
    }
}

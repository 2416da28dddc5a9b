/*
 * Gathers the cluster's state through the data API into a short or a long record and prints that
 * record as one block of text. The Create functions read counts, absent machines and unavailable
 * machines from the query's handle; the Display functions only format what the record holds, plus
 * the regions and the resource manager's host. Cells are laid out by entries of the shared
 * dispRecs table, so init_default_cluster_disp_recs has to run before anything is sized or
 * printed. For the long listing a SHOW_SIZING call comes before the SHOW_INFO call. Region
 * managers are judged by the same RegionManagers helper in both listings.
 */
#include "ClusterListings.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MachineColumns.h"
#include "StatusGlobals.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "api/ResourceManagerApiProcess.h"
#include "cmdutil/CmdUtil.h"
#include "config/QvCluster.h"
#include "config/QvRegion.h"
#include "fwork/Machine.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

// These are indexes into dispRecs, not just labels: the first is fixed at 29 and the rest follow
// in order up to 40. Inserting or reordering a name moves the entries after it.
enum ClusterSpecs {
    DSP_CLUSTER_STATE_DOWN = 29,
    DSP_CLUSTER_STATE_DRAINED,
    DSP_CLUSTER_STATE_DRAINING,
    DSP_CLUSTER_STATE_FLUSH,
    DSP_CLUSTER_STATE_SUSPEND,
    DSP_CLUSTER_STATE_ALTERNATE,
    DSP_CLUSTER_COL1,
    DSP_CLUSTER_COL2,
    DSP_CLUSTER_MACHINE_NAME,
    DSP_CLUSTER_SCHEDD_STATE,
    DSP_CLUSTER_STARTD_STATE,
    DSP_CLUSTER_REGION_MANAGER_STATE
};

namespace {

// A failed read gives 0, which callers can't tell from a real 0: a daemon whose "runs here" value
// can't be read is treated as not running on that machine.
int intOf(QvrHandle* handle, void* object, int id) {
    int value = 0;
    QvError* error = nullptr;
    if (qvr_get_data(handle, object, id, &value, &error) != 0) value = 0;
    delete error;
    return value;
}

// A heap copy of a text value, "" when it cannot be read.
char* textOf(QvrHandle* handle, void* object, int id) {
    char* value = nullptr;
    QvError* error = nullptr;
    if (qvr_get_data(handle, object, id, &value, &error) != 0) value = nullptr;
    delete error;
    // The result is never null and is heap memory on both paths, so callers can compare it without
    // a check and release it with free().
    return value != nullptr ? value : strdupx("");
}

// The unavailable machines in the library's order.
std::vector<void*> unavailableMachines(QvrHandle* handle, QvCluster* cluster) {
    std::vector<void*> machines;
    void* list = nullptr;
    QvError* error = nullptr;
    // No list and a failed read both give an empty vector, so the listings simply show no
    // unavailable machines.
    if (qvr_get_data(handle, cluster, QVR_ClusterGetUnavailableMachineList, &list, &error) != 0 || list == nullptr) {
        delete error;
        return machines;
    }
    void* machine = nullptr;
    int id = QVR_ClusterGetFirstUnavailableMachine;
    for (;;) {
        machine = nullptr;
        // Stepping passes the address of `list`, while the fetch above passed the cluster. The
        // first call uses the "first" id and later ones the "next" id; a failure or a null machine
        // ends the walk.
        if (qvr_get_data(handle, &list, id, &machine, &error) != 0 || machine == nullptr) break;
        machines.push_back(machine);
        id = QVR_ClusterGetNextUnavailableMachine;
    }
    delete error;
    return machines;
}

// Takes a null-terminated array and frees the strings, then the array itself. A null list is
// accepted.
void freeList(char** list) {
    for (int i = 0; list != nullptr && list[i] != nullptr; i++) free(list[i]);
    free(list);
}

// What a region's values say about its managers.
struct RegionManagers {
    string name;
    string active;
    std::vector<string> listed;
    // A region without a serving manager has either an empty name or the literal "None"; both
    // count as no manager.
    bool hasActive() const { return active.length() > 0 && strcmp(active.c_str(), "None") != 0; }
    // The first listed manager is the regular one; any other active manager is an alternate. An
    // empty list gives false, so callers test for that before speaking of an alternate.
    bool firstServes() const { return !listed.empty() && strcmp(active.c_str(), listed[0].c_str()) == 0; }
};

RegionManagers managersOf(QvRegion* region) {
    RegionManagers m;
    m.listed = region->get_region_mgr_list();
    region->get_activeRegMgr(m.active);
    region->get_name(m.name);
    return m;
}

// A count's cell: capped, right-aligned unless asked otherwise.
string countCell(int spec, int count, int adjust = RIGHT_ADJUSTED) {
    string number, cell;
    number.sprintf("%d", p_imax(count, 999999999));
    print_with_width(cell, &dispRecs[spec], number.c_str(), adjust);
    return cell;
}

string titleCell(int spec, int adjust = RIGHT_ADJUSTED) {
    string cell;
    print_with_width(cell, &dispRecs[spec], columnTitle(&dispRecs[spec]), adjust);
    return cell;
}

string textCell(int spec, const char* text) {
    string cell;
    print_with_width(cell, &dispRecs[spec], text, LEFT_ADJUSTED);
    return cell;
}

// The resource manager sentence of the standard or the long listing.
string resourceManagerSentence(bool long_form) {
    const char* active = currentActiveResd();
    string text;
    // The configured host is compared with the one that answered. If they differ, the text names
    // the configured host as unusable and the answering one as the alternate.
    if (strcmp(active, ResourceManager.c_str()) == 0) {
        text.sprintf(long_form ? "The Resource Manager is defined on %s.\n\n" : "The Resource Manager is defined on %s\n",
                     active);
    } else {
        text.sprintf(long_form ? "The Resource Manager is defined on %s, but is unusable\n"
                                 "Alternate Resource Manager is serving from %s.\n"
                               : "The Resource Manager is defined on %s, but is unusable\n"
                                 "Alternate Resource Manager is serving from %s\n",
                     ResourceManager.c_str(), active);
    }
    return text;
}

}  // namespace

// The returned text belongs to `activeResd` and lasts only until a later call replaces it, so copy
// it to keep it. When the API process reports no host, the previous value stays, and "" stands in
// if there was none.
const char* currentActiveResd() {
    string current = api_process != nullptr ? api_process->currentResourceManagerHost() : string();
    if (current.length() > 0) {
        free(activeResd);
        activeResd = strdupx(current.c_str());
    }
    return activeResd != nullptr ? activeResd : "";
}

// The last argument is the column width: 10 for counts, 25 for the machine name, 8 for daemon
// states. Entries with an empty title are used for values only and never passed to titleCell.
void init_default_cluster_disp_recs() {
    set_disp_rec(&dispRecs[DSP_CLUSTER_STATE_DOWN], "Down", 16, 255, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_STATE_DRAINED], "Drained", 16, 256, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_STATE_DRAINING], "Draining", 16, 257, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_STATE_FLUSH], "Flush", 16, 258, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_STATE_SUSPEND], "Suspend", 16, 259, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_STATE_ALTERNATE], "Alternate", 16, 293, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_COL1], "", 16, -1, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_COL2], "", 16, -1, 10);
    set_disp_rec(&dispRecs[DSP_CLUSTER_MACHINE_NAME], "Name", 16, 260, 25);
    set_disp_rec(&dispRecs[DSP_CLUSTER_SCHEDD_STATE], "", 16, -1, 8);
    set_disp_rec(&dispRecs[DSP_CLUSTER_STARTD_STATE], "", 16, -1, 8);
    set_disp_rec(&dispRecs[DSP_CLUSTER_REGION_MANAGER_STATE], "", 16, -1, 8);
}

// The record is cleared first, so every counter starts at 0 and a failed read leaves its count
// there. Text stored in the record is heap memory that this code does not release.
void CreateClusterStatusShort(QvCluster* cluster, CLUSTER_STATUS_SHORT* record, string, QvRegion** regions,
                              QvrHandle* handle) {
    if (cluster == nullptr || record == nullptr) return;
    *record = CLUSTER_STATUS_SHORT();
    record->total_machine = cluster->machine_names.size();
    char** absent = nullptr;
    QvError* error = nullptr;
    if (qvr_get_data(handle, cluster, QVR_ClusterMachineAbsentList, &absent, &error) == 0) {
        // Only the number of absent machines is needed here, so the list is counted and freed at
        // once; the long record keeps its list instead.
        for (int i = 0; absent != nullptr && absent[i] != nullptr; i++) record->absent_machine++;
        freeList(absent);
    }
    delete error;
    record->schedd_total = intOf(handle, cluster, QVR_ClusterScheddTotal);
    record->schedd_avail = intOf(handle, cluster, QVR_ClusterScheddAvailable);
    record->job_steps_in_queue = intOf(handle, cluster, QVR_ClusterJobStepsInQueue);
    record->startd_total = intOf(handle, cluster, QVR_ClusterStartdTotal);
    record->startd_avail = intOf(handle, cluster, QVR_ClusterStartdAvailable);
    record->tasks_running = intOf(handle, cluster, QVR_ClusterTasksRunning);
    record->resource_manager = textOf(handle, cluster, QVR_ClusterResourceManager);

    // The two daemons are tallied independently, so one machine can add to both a startd and a
    // schedd count. A daemon that does not run on the machine adds to neither.
    for (void* machine : unavailableMachines(handle, cluster)) {
        if (intOf(handle, machine, QVR_MachineStartdRunsHere) != 0) {
            char* state = textOf(handle, machine, QVR_MachineStartdState);
            int running = intOf(handle, machine, QVR_MachineStartdRunningJobs);
            // The API reports one "Drain" state, and the running jobs split it: with 2 jobs left
            // the machine is draining, with 0 it is drained. The test for 0 must come first,
            // because the next branch takes every other "Drain".
            if (strcasecmp(state, "Down") == 0) record->startd_down++;
            else if (strcasecmp(state, "Drain") == 0 && running == 0) record->startd_drained++;
            else if (strcasecmp(state, "Drain") == 0) record->startd_draining++;
            else if (strcasecmp(state, "Suspend") == 0) record->startd_suspend++;
            free(state);
        }
        if (intOf(handle, machine, QVR_MachineScheddRunsHere) != 0) {
            switch (intOf(handle, machine, QVR_MachineScheddState)) {
            case QVR_JOB_MGR_DRAINING: record->schedd_draining++; break;
            case QVR_JOB_MGR_DOWN: record->schedd_down++; break;
            case QVR_JOB_MGR_DRAINED: record->schedd_drained++; break;
            // Other job-queue states are left out of the summary counts; the long listing shows
            // them as "Unknown" or "Avail".
            default: break;
            }
        }
    }

    for (int i = 0; regions != nullptr && regions[i] != nullptr; i++) {
        RegionManagers m = managersOf(regions[i]);
        // Down means the first listed manager is not serving, even if another one is. With r1 and
        // r2 listed, active r2 counts as down, alternate and active; active "None" counts as down
        // only; active r1 counts as active only.
        if (!m.hasActive() || !m.firstServes()) record->region_manager_down++;
        if (m.hasActive() && !m.listed.empty() && !m.firstServes()) record->region_manager_alternate++;
        record->region_total++;
        if (m.hasActive()) record->active_region_manager++;
    }
}

// Unlike the short form this does not clear the record, so fields it does not set keep the
// caller's values. The strings and arrays it stores are heap memory owned by the record.
void CreateClusterStatusLong(QvCluster* cluster, CLUSTER_STATUS_LONG* record, string cluster_name, QvrHandle* handle) {
    if (cluster == nullptr || record == nullptr) return;
    record->cluster_name = strdupx(cluster_name.c_str());
    QvError* error = nullptr;
    if (qvr_get_data(handle, cluster, QVR_ClusterMachineAbsentList, &record->absent_machine_names, &error) != 0) {
        QvError::explain(error, D_ALWAYS);
        delete error;
        exitCommand(1);
    }
    record->resource_manager = textOf(handle, cluster, QVR_ClusterResourceManager);
    std::vector<void*> machines = unavailableMachines(handle, cluster);
    size_t n = machines.size();
    // The extra zeroed slot is the null terminator the display loops stop at. With no machines,
    // each array is still allocated and holds just that terminator.
    record->unavailable_machine_names = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    record->unavailable_machine_schedd_states = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    record->unavailable_machine_startd_states = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    if (record->unavailable_machine_names == nullptr || record->unavailable_machine_schedd_states == nullptr ||
        record->unavailable_machine_startd_states == nullptr)
        OutOfMemory();
    for (size_t i = 0; i < n; i++) {
        void* machine = machines[i];
        record->unavailable_machine_names[i] = textOf(handle, machine, QVR_MachineName);
        // "NC" stands for a daemon that does not run on the machine, as opposed to "Unknown",
        // which is a running daemon in a state not named below.
        const char* schedd = "NC";
        if (intOf(handle, machine, QVR_MachineScheddRunsHere) != 0) {
            switch (intOf(handle, machine, QVR_MachineScheddState)) {
            case QVR_JOB_MGR_AVAILABLE: schedd = "Avail"; break;
            case QVR_JOB_MGR_DRAINED: schedd = "Drained"; break;
            case QVR_JOB_MGR_DRAINING: schedd = "Draining"; break;
            case QVR_JOB_MGR_DOWN: schedd = "Down"; break;
            default: schedd = "Unknown"; break;
            }
        }
        record->unavailable_machine_schedd_states[i] = strdupx(schedd);
        char* startd = nullptr;
        if (intOf(handle, machine, QVR_MachineStartdRunsHere) == 0) {
            startd = strdupx("NC");
        } else {
            startd = textOf(handle, machine, QVR_MachineStartdState);
            // "Drain" is replaced by "Drained" or "Draining" under the same running-jobs rule as
            // the summary. The old copy is freed first because `startd` is about to point to a new
            // one.
            if (strcasecmp(startd, "Drain") == 0) {
                free(startd);
                startd = strdupx(intOf(handle, machine, QVR_MachineStartdRunningJobs) == 0 ? "Drained" : "Draining");
            }
        }
        // All three arrays are filled at the same index for every machine, which keeps them
        // parallel for the display.
        record->unavailable_machine_startd_states[i] = startd;
    }
}

// `show` must equal SHOW_INFO exactly; a combination of flags prints nothing.
void DisplayClusterShortFormat(int show, CLUSTER_STATUS_SHORT* record) {
    if (show != SHOW_INFO || record == nullptr) return;
    const CLUSTER_STATUS_SHORT& r = *record;
    string text, piece;
    piece.sprintf("%d\n", r.total_machine);
    // Active is derived, not queried: 10 machines with 2 absent print as "8/10". The left number
    // is right-aligned in its column so that the slashes line up from row to row.
    text += "Active   " + countCell(DSP_CLUSTER_COL1, r.total_machine - r.absent_machine) + "/" + piece;
    text += "Schedd   " + countCell(DSP_CLUSTER_COL1, r.schedd_avail) + "/" +
            countCell(DSP_CLUSTER_COL1, r.schedd_total, LEFT_ADJUSTED) + countCell(DSP_CLUSTER_COL2, r.job_steps_in_queue) +
            " job steps\n";
    text += "Startd   " + countCell(DSP_CLUSTER_COL1, r.startd_avail) + "/" +
            countCell(DSP_CLUSTER_COL1, r.startd_total, LEFT_ADJUSTED) + countCell(DSP_CLUSTER_COL2, r.tasks_running) +
            " running tasks\n";
    piece.sprintf("%d\n", r.region_total);
    text += "RegionMgr" + countCell(DSP_CLUSTER_COL1, r.active_region_manager) + "/" + piece;
    // The sentence already ends in one newline, so these two leave two blank lines before the
    // state counts.
    text += resourceManagerSentence(false) + "\n\n";
    // Ten blanks, as wide as labels such as "Startd:   ", so the counts fall under their titles.
    const string blanks = "          ";
    // Absent has no column of its own and borrows the Down column's width, which lines its count
    // up with the Down figures below.
    text += "Absent:   " + countCell(DSP_CLUSTER_STATE_DOWN, r.absent_machine) + "\n";
    text += "Startd:   " + titleCell(DSP_CLUSTER_STATE_DOWN) + " " + titleCell(DSP_CLUSTER_STATE_SUSPEND) + "\n";
    text += blanks + countCell(DSP_CLUSTER_STATE_DOWN, r.startd_down) + " " +
            countCell(DSP_CLUSTER_STATE_SUSPEND, r.startd_suspend) + "\n";
    text += "Schedd:   " + titleCell(DSP_CLUSTER_STATE_DOWN) + " " + titleCell(DSP_CLUSTER_STATE_DRAINED) + " " +
            titleCell(DSP_CLUSTER_STATE_DRAINING) + "\n";
    text += blanks + countCell(DSP_CLUSTER_STATE_DOWN, r.schedd_down) + " " +
            countCell(DSP_CLUSTER_STATE_DRAINED, r.schedd_drained) + " " +
            countCell(DSP_CLUSTER_STATE_DRAINING, r.schedd_draining) + "\n";
    text += "RegionMgr:" + titleCell(DSP_CLUSTER_STATE_DOWN) + " " + titleCell(DSP_CLUSTER_STATE_ALTERNATE) + "\n";
    text += blanks + countCell(DSP_CLUSTER_STATE_DOWN, r.region_manager_down) + " " +
            countCell(DSP_CLUSTER_STATE_ALTERNATE, r.region_manager_alternate) + "\n";
    printTableLine(text);
}

// Call it with SHOW_SIZING first, which only widens the name column, and then with SHOW_INFO.
// Without the first pass, names longer than the default 25 would not have widened the column.
void DisplayClusterLongFormat(int show, CLUSTER_STATUS_LONG* record, QvRegion** regions) {
    if (record == nullptr) return;
    char** names = record->unavailable_machine_names;
    if (show == SHOW_SIZING) {
        for (int i = 0; names != nullptr && names[i] != nullptr; i++)
            resize_disp_rec(&dispRecs[DSP_CLUSTER_MACHINE_NAME], names[i]);
        return;
    }
    if (show != SHOW_INFO) return;
    string text;
    // With no unavailable machines the titles are skipped along with the rows; the absent section
    // below does the same.
    if (names != nullptr && names[0] != nullptr) {
        text += titleCell(DSP_CLUSTER_MACHINE_NAME, LEFT_ADJUSTED) + " " + "schedd   " + "startd" + "\n";
        // The names' terminator bounds all three lists, so the state arrays must have at least as
        // many entries.
        for (int i = 0; names[i] != nullptr; i++)
            text += textCell(DSP_CLUSTER_MACHINE_NAME, names[i]) + " " +
                    textCell(DSP_CLUSTER_SCHEDD_STATE, record->unavailable_machine_schedd_states[i]) + " " +
                    textCell(DSP_CLUSTER_STARTD_STATE, record->unavailable_machine_startd_states[i]) + " " + "\n";
        text += "\n";
    }
    char** absent = record->absent_machine_names;
    if (absent != nullptr && absent[0] != nullptr) {
        // The names are counted before they are printed because the heading carries the total.
        int count = 0;
        while (absent[count] != nullptr) count++;
        string heading;
        heading.sprintf("%d machines are absent:\n", count);
        text += heading;
        for (int i = 0; i < count; i++) text += string("    ") + absent[i] + "\n";
        text += "\n";
    }
    text += resourceManagerSentence(true) + "\n\n";
    // Each region gets one or two sentences. If r1 and r2 are listed and r2 serves, r1 is called
    // unusable and r2 the alternate; if the active name is "None", r1 is called unusable and the
    // region is said to have no manager.
    for (int i = 0; regions != nullptr && regions[i] != nullptr; i++) {
        RegionManagers m = managersOf(regions[i]);
        string first = m.listed.empty() ? string() : m.listed[0];
        bool normal = m.hasActive() && !m.listed.empty() && Machine::nameCompare(m.active, first) == 0;
        text += "The Region Manager for " + m.name + " is defined on " + (normal ? m.active : first + " but is unusable") +
                ".\n";
        if (!m.hasActive())
            text += "There is no Region Manager serving " + m.name + ".\n";
        else if (!m.listed.empty() && !m.firstServes())
            text += "Alternate Region Manager is serving from " + m.active + ".\n";
    }
    printTableLine(text);
}

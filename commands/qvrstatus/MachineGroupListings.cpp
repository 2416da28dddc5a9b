/*
 * Collects the status of machine groups and prints it as a table or as a long listing. The Create
 * functions read values by id into a record, which then owns its texts; a second form of the short
 * one adds up a list of single machines under the name "OTHERS". For the table,
 * init_default_machine_group_disp_recs must set up the columns in the shared dispRecs first, then
 * come the sizing calls, the header and the rows. The long listing uses no columns and prints one
 * labelled line per value.
 */
#include "MachineGroupListings.h"

#include <strings.h>

#include <cstdlib>

#include "MachineColumns.h"
#include "StatusGlobals.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "cmdutil/CmdUtil.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "long/LongFormat.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

// Indexes into the shared dispRecs, 41 to 51, within its 58 entries. The first seven stand in the
// order of the header, which loops from the name to the number of machines. COL1 to COL4 hold the
// two halves of the available/total pairs and have no title of their own.
enum MachineGroupSpecs {
    DSP_MACHINE_GROUP_NAME = 41,
    DSP_MACHINE_GROUP_SCHEDD,
    DSP_MACHINE_GROUP_INQ,
    DSP_MACHINE_GROUP_ACT,
    DSP_MACHINE_GROUP_STARTD,
    DSP_MACHINE_GROUP_RUN,
    DSP_MACHINE_GROUP_NUMBER_OF_MACHINES,
    DSP_MACHINE_GROUP_COL1,
    DSP_MACHINE_GROUP_COL2,
    DSP_MACHINE_GROUP_COL3,
    DSP_MACHINE_GROUP_COL4
};

namespace {

// The builders read each value and do not test the result: a value that
// cannot be read leaves what was there.
void read(QvrHandle* handle, void* object, int id, void* out) {
    // Deleting a null pointer does nothing, so the success case needs no test.
    QvError* error = nullptr;
    qvr_get_data(handle, object, id, out, &error);
    delete error;
}

// A value that cannot be read counts as 0, so the sums built from these calls simply leave it out.
int intOf(QvrHandle* handle, void* object, int id) {
    int value = 0;
    read(handle, object, id, &value);
    return value;
}

// The caller owns the returned text and has to free it or store it in a record that does; it is
// null when the read fails.
char* textOf(QvrHandle* handle, void* object, int id) {
    char* value = nullptr;
    read(handle, object, id, &value);
    return value;
}

// Every entry followed by one blank; the entries and the list are freed.
char* joined(char** list) {
    // The list has no count and must end with a null pointer. The entries "a" and "b" give "a b ",
    // and a null list gives a copy of the empty text rather than null.
    string text;
    for (int i = 0; list != nullptr && list[i] != nullptr; i++) {
        text += list[i];
        text += " ";
        free(list[i]);
    }
    free(list);
    return strdupx(text.c_str());
}

char* joinedTexts(QvrHandle* handle, QvMachineGroup* group, int id) {
    // Starts as null so that a failed read reaches joined() as an empty list, not as a stray
    // pointer.
    char** list = nullptr;
    read(handle, group, id, &list);
    return joined(list);
}

char* joinedPools(QvrHandle* handle, QvMachineGroup* group) {
    int* pools = nullptr;
    // The pool list has no end mark, so its length comes from a separate read. If the list itself
    // cannot be read, the null pointer stops the loop whatever the count says.
    int count = intOf(handle, group, QVR_MachineGroupPoolCount);
    read(handle, group, QVR_MachineGroupPoolList, &pools);
    string text;
    for (int i = 0; pools != nullptr && i < count; i++) {
        // The number is converted to text first, so pools 1 and 3 become "1 3 ".
        text += string(pools[i]);
        text += " ";
    }
    free(pools);
    return strdupx(text.c_str());
}

// "Name(n) " for each count above 0, the last piece without its blank.
struct StatePiece {
    const char* name;
    int id;
};
// Reads one count per table entry, in table order, and returns a heap text that the record frees
// later. When no count is above 0 the result is a copy of the empty text.
char* stateText(QvrHandle* handle, QvMachineGroup* group, const StatePiece* pieces, int count, bool last_bare) {
    string text;
    for (int i = 0; i < count; i++) {
        int n = intOf(handle, group, pieces[i].id);
        if (n <= 0) continue;
        text += pieces[i].name;
        text += "(";
        text += string(n);
        // The place in the table decides about the blank, not whether a piece is the last one
        // printed. With last_bare, Idle 2 and Busy 1 give "Idle(2) Busy(1)", while Idle 2 alone
        // gives "Idle(2) ".
        text += (last_bare && i == count - 1) ? ")" : ") ";
    }
    return strdupx(text.c_str());
}

// The order here is the order in the printed state text. The callers pass the number of entries by
// hand, so adding one means changing the count there as well.
const StatePiece STARTD_PIECES[] = {{"Down", QVR_MachineGroupStartdDown},
                                    {"Suspend", QVR_MachineGroupStartdSuspend},
                                    {"Idle", QVR_MachineGroupStartdIdle},
                                    {"Running", QVR_MachineGroupStartdRunning},
                                    {"Busy", QVR_MachineGroupStartdBusy}};
const StatePiece SCHEDD_PIECES[] = {{"Down", QVR_MachineGroupScheddDown},
                                    {"Drained", QVR_MachineGroupScheddDrained},
                                    {"Draining", QVR_MachineGroupScheddDraining},
                                    {"Running", QVR_MachineGroupScheddRunning}};

// Adds no blank of its own, unlike the cell helper of the standard listing, because the pairs need
// a slash between their cells. The callers append each separator.
void addCell(string& line, int spec, const char* text, int adjust) {
    string cell;
    print_with_width(cell, &dispRecs[spec], text, adjust);
    line += cell;
}

// The limit 999999 has six digits, the default width of the count columns.
void addCount(string& line, int spec, int n, int adjust) {
    string number;
    number.sprintf("%d", p_imax(n, 999999));
    addCell(line, spec, number.c_str(), adjust);
}

// Stands in for texts that are null because they could not be read, before they reach functions
// that need a real string.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void init_default_machine_group_disp_recs() {
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_NAME], "GROUP_NAME", 16, 261, 25);
    // 13 is the width of a pair below this title: 6 for the available count, 1 for the slash and 6
    // for the total. The Startd column is built the same way.
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_SCHEDD], "   Schedd", 16, 263, 13);
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_INQ], "InQ", 16, 217, 6);
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_ACT], "Act", 16, 218, 6);
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_STARTD], "   Startd", 16, 264, 13);
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_RUN], "Run", 16, 220, 6);
    set_disp_rec(&dispRecs[DSP_MACHINE_GROUP_NUMBER_OF_MACHINES], "NMachs", 16, 262, 6);
    // Message number -1 makes columnTitle give an empty title; the header loop ends before these
    // columns anyway, and they serve the rows alone.
    for (int spec = DSP_MACHINE_GROUP_COL1; spec <= DSP_MACHINE_GROUP_COL4; spec++)
        set_disp_rec(&dispRecs[spec], "", 16, -1, 6);
}

// The record is overwritten without freeing anything, so the caller must release the name of an
// earlier fill first. Afterwards the record owns machine_group_name, which is null if it could not
// be read.
void CreateMachineGroupStatusShort(QvMachineGroup* group, MACHINE_GROUP_STATUS_SHORT* record, QvrHandle* handle) {
    *record = MACHINE_GROUP_STATUS_SHORT();
    record->machine_group_name = textOf(handle, group, QVR_MachineGroupName);
    record->schedd_avail = intOf(handle, group, QVR_MachineGroupScheddAvail);
    record->schedd_total = intOf(handle, group, QVR_MachineGroupScheddTotal);
    record->schedd_total_job_steps = intOf(handle, group, QVR_MachineGroupScheddTotalJobSteps);
    // Steps that are pending, being removed, starting or running all count as scheduled; counts of
    // 1, 0, 2 and 5 give 8.
    record->jobs_scheduled = intOf(handle, group, QVR_MachineGroupScheddStepPending) +
                             intOf(handle, group, QVR_MachineGroupScheddStepRemovePending) +
                             intOf(handle, group, QVR_MachineGroupScheddStepStarting) +
                             intOf(handle, group, QVR_MachineGroupScheddRunningJobs);
    record->startd_avail = intOf(handle, group, QVR_MachineGroupStartdAvail);
    record->startd_total = intOf(handle, group, QVR_MachineGroupStartdTotal);
    record->startd_total_running_tasks = intOf(handle, group, QVR_MachineGroupStartdTotalRunningTasks);
    record->number_of_machines = intOf(handle, group, QVR_MachineGroupNumMachs);
}

// Builds the same record by adding up single machines instead of reading group totals. Like the
// other form it resets the record without freeing it. An empty list gives a record with zero
// counts and the name "OTHERS".
void CreateMachineGroupStatusShort(Vector<QvMachine*> machines, MACHINE_GROUP_STATUS_SHORT* record,
                                   QvrHandle* handle) {
    *record = MACHINE_GROUP_STATUS_SHORT();
    // A heap copy, so the name can be freed in the same way as one read from a group.
    record->machine_group_name = strdupx("OTHERS");
    for (int i = 0; i < machines.size(); i++) {
        QvMachine* m = machines[i];
        if (intOf(handle, m, QVR_MachineScheddState) != QVR_JOB_MGR_DOWN) record->schedd_avail++;
        if (intOf(handle, m, QVR_MachineScheddRunsHere) != 0) record->schedd_total++;
        record->schedd_total_job_steps += intOf(handle, m, QVR_MachineScheddTotalJobs);
        record->jobs_scheduled += intOf(handle, m, QVR_MachineScheddStepPending) +
                                  intOf(handle, m, QVR_MachineScheddStepRemovePending) +
                                  intOf(handle, m, QVR_MachineScheddStepStarting) +
                                  intOf(handle, m, QVR_MachineScheddStepRunning);
        // The text belongs to this loop and is freed in each round. A state that cannot be read is
        // compared as an empty text and so counts as available. Case does not matter: "Idle" and
        // "down" on two machines raise the count by 1.
        char* state = textOf(handle, m, QVR_MachineStartdState);
        if (strcasecmp(orEmpty(state), "Down") != 0) record->startd_avail++;
        free(state);
        if (intOf(handle, m, QVR_MachineStartdRunsHere) != 0) record->startd_total++;
        record->startd_total_running_tasks += intOf(handle, m, QVR_MachineStartdRunningJobs);
    }
    record->number_of_machines = machines.size();
}

// Frees the texts and sets the record back to its empty state, so a second call just frees null
// pointers. A new text field has to be added to this list, or the reset loses its memory.
void freeMachineGroupStatusLong(MACHINE_GROUP_STATUS_LONG* record) {
    for (char* text : {record->name, record->machine_list, record->configured_classes, record->pool, record->feature,
                       record->machine_mode, record->region, record->explicitly_defined, record->state,
                       record->schedd_state, record->island})
        free(text);
    *record = MACHINE_GROUP_STATUS_LONG();
}

void CreateMachineGroupStatusLong(QvMachineGroup* group, MACHINE_GROUP_STATUS_LONG* r, QvrHandle* handle) {
    // Releases the texts of an earlier fill, so the record must be empty or properly filled on
    // entry; uninitialized pointers would be freed here. The reset also gives every field a known
    // value for reads that fail.
    freeMachineGroupStatusLong(r);
    r->name = textOf(handle, group, QVR_MachineGroupName);
    r->machine_list = textOf(handle, group, QVR_MachineGroupMachineList);
    r->number_of_machines = intOf(handle, group, QVR_MachineGroupNumMachs);
    r->configured_classes = joinedTexts(handle, group, QVR_MachineGroupClassList);
    r->pool = joinedPools(handle, group);
    r->feature = joinedTexts(handle, group, QVR_MachineGroupFeatureList);
    r->max_starters = intOf(handle, group, QVR_MachineGroupMaxStarters);
    r->max_dstg_starters = intOf(handle, group, QVR_MachineGroupMaxDstgStarters);
    r->prestarted_starters = intOf(handle, group, QVR_MachineGroupPrestartedStarters);
    // Read straight into the field because intOf handles just int values; if the read fails, the
    // value from the reset stays.
    read(handle, group, QVR_MachineGroupSpeed, &r->speed);
    r->machine_mode = textOf(handle, group, QVR_MachineGroupMachineMode);
    r->reservation_permitted = intOf(handle, group, QVR_MachineGroupReservationPermitted);
    r->region = textOf(handle, group, QVR_MachineGroupRegion);
    r->explicitly_defined = joinedTexts(handle, group, QVR_MachineGroupExplicitMachineList);
    r->startd_avail = intOf(handle, group, QVR_MachineGroupStartdAvail);
    // The count must match the table: 5 entries here and 4 for the schedd states. It also tells
    // stateText which entry is the last.
    r->state = stateText(handle, group, STARTD_PIECES, 5, true);
    r->running_tasks = intOf(handle, group, QVR_MachineGroupStartdTotalRunningTasks);
    r->schedd_avail = intOf(handle, group, QVR_MachineGroupScheddAvail);
    r->schedd_state = stateText(handle, group, SCHEDD_PIECES, 4, false);
    r->schedd_running = intOf(handle, group, QVR_MachineGroupScheddRunningJobs);
    r->starting = intOf(handle, group, QVR_MachineGroupScheddStepStarting);
    r->pending = intOf(handle, group, QVR_MachineGroupScheddStepPending);
    r->idle = intOf(handle, group, QVR_MachineGroupScheddStepIdle);
    r->unexpanded = intOf(handle, group, QVR_MachineGroupScheddStepUnexpanded);
    r->held = intOf(handle, group, QVR_MachineGroupScheddStepHeld);
    r->removed = intOf(handle, group, QVR_MachineGroupScheddStepRemoved);
    r->remove_pending = intOf(handle, group, QVR_MachineGroupScheddStepRemovePending);
    r->completed = intOf(handle, group, QVR_MachineGroupScheddStepCompleted);
    r->total_jobs = intOf(handle, group, QVR_MachineGroupScheddTotalJobSteps);
    // Takes over the count read above, so it has to stay behind the line that sets schedd_running.
    r->running_steps = r->schedd_running;
    r->island = textOf(handle, group, QVR_MachineGroupIsland);
}

// `show` is compared as a whole value, not by bits, so combined flags print nothing. A null record
// is accepted: sizing and row calls then do nothing, and the header does not use the record.
void DisplayMachineGroupShortFormat(int show, MACHINE_GROUP_STATUS_SHORT* record) {
    if (show == SHOW_SIZING) {
        if (record != nullptr) resize_disp_rec(&dispRecs[DSP_MACHINE_GROUP_NAME], orEmpty(record->machine_group_name));
        return;
    }
    string text;
    if (show == SHOW_HEADER) {
        // Relies on the enum values being consecutive. columnTitle may widen a column here, so the
        // header has to be printed before the rows.
        for (int spec = DSP_MACHINE_GROUP_NAME; spec <= DSP_MACHINE_GROUP_NUMBER_OF_MACHINES; spec++) {
            addCell(text, spec, columnTitle(&dispRecs[spec]), LEFT_ADJUSTED);
            text += " ";
        }
    } else if (show == SHOW_INFO && record != nullptr) {
        addCell(text, DSP_MACHINE_GROUP_NAME, orEmpty(record->machine_group_name), LEFT_ADJUSTED);
        text += " ";
        // The two halves are adjusted towards the slash: 3 of 4 prints as five blanks, "3/4" and
        // five blanks, which fills the 13 places under the title at the default widths.
        addCount(text, DSP_MACHINE_GROUP_COL1, record->schedd_avail, RIGHT_ADJUSTED);
        text += "/";
        addCount(text, DSP_MACHINE_GROUP_COL2, record->schedd_total, LEFT_ADJUSTED);
        text += " ";
        addCount(text, DSP_MACHINE_GROUP_INQ, record->schedd_total_job_steps, LEFT_ADJUSTED);
        text += " ";
        addCount(text, DSP_MACHINE_GROUP_ACT, record->jobs_scheduled, LEFT_ADJUSTED);
        text += " ";
        addCount(text, DSP_MACHINE_GROUP_COL3, record->startd_avail, RIGHT_ADJUSTED);
        text += "/";
        addCount(text, DSP_MACHINE_GROUP_COL4, record->startd_total, LEFT_ADJUSTED);
        text += " ";
        addCount(text, DSP_MACHINE_GROUP_RUN, record->startd_total_running_tasks, LEFT_ADJUSTED);
        text += " ";
        addCount(text, DSP_MACHINE_GROUP_NUMBER_OF_MACHINES, record->number_of_machines, LEFT_ADJUSTED);
    } else {
        return;
    }
    // Reached by both the header and the row branch; every other case has already returned.
    printTableLine(text);
}

// A null record asks for a separator line instead of a group. The order of the calls is the order
// of the printed lines, and it does not follow the message numbers throughout: 292 and 305 stand
// between lower ones.
void DisplayMachineGroupLongFormat(MACHINE_GROUP_STATUS_LONG* r) {
    if (r == nullptr) {
        printLongSeparator();
        return;
    }
    // The text beside the number carries the label and the conversion, so the argument must fit
    // it: %1$s for texts, %1$d for counts and %1$f for the speed.
    longLine(8, "Name                = %1$s\n", r->name);
    longLine(265, "Machine List        = %1$s\n", r->machine_list);
    longLine(266, "Number of Machines  = %1$d\n", r->number_of_machines);
    longLine(267, "ConfiguredClasses   = %1$s\n", r->configured_classes);
    longLine(268, "Pool                = %1$s\n", r->pool);
    longLine(269, "Feature             = %1$s\n", r->feature);
    longLine(270, "Max_Starters        = %1$d\n", r->max_starters);
    longLine(271, "Max_Dstg_Starters   = %1$d\n", r->max_dstg_starters);
    longLine(272, "Prestarted_Starters = %1$d\n", r->prestarted_starters);
    // A group without a mode prints the line empty, as the other texts.
    longLine(292, "Machine Mode        = %1$s\n", r->machine_mode);
    longLine(273, "Speed               = %1$f\n", r->speed);
    // The record holds a number, but the line prints a letter, so any value other than 0 becomes
    // "T".
    longLine(274, "ReservationPermitted= %1$s\n", r->reservation_permitted != 0 ? "T" : "F");
    longLine(275, "Region              = %1$s\n", r->region);
    longLine(305, "Island              = %1$s\n", r->island);
    longLine(276, "Explicitly Defined  = %1$s\n", r->explicitly_defined);
    longLine(277, "StartdAvail         = %1$d\n", r->startd_avail);
    longLine(278, "State               = %1$s\n", r->state);
    longLine(279, "Running Tasks       = %1$d\n", r->running_tasks);
    longLine(280, "ScheddAvail         = %1$d\n", r->schedd_avail);
    longLine(281, "ScheddState         = %1$s\n", r->schedd_state);
    longLine(282, "ScheddRunning       = %1$d\n", r->schedd_running);
    longLine(283, "Pending             = %1$d\n", r->pending);
    longLine(284, "Starting            = %1$d\n", r->starting);
    longLine(285, "Idle                = %1$d\n", r->idle);
    longLine(286, "Unexpanded          = %1$d\n", r->unexpanded);
    longLine(287, "Held                = %1$d\n", r->held);
    longLine(288, "Removed             = %1$d\n", r->removed);
    longLine(289, "RemovePending       = %1$d\n", r->remove_pending);
    longLine(290, "Completed           = %1$d\n", r->completed);
    longLine(291, "TotalJobs           = %1$d\n", r->total_jobs);
}

/*
 * Keeps the shared column table dispRecs and prints the standard machine listing from it. The
 * order of calls matters: the flag setters scan the records first, init_default_disp_recs then
 * turns the flags into column widths, a sizing pass over the records widens the name column, and
 * the header and rows come last. Printing the header also widens columns to their titles, so rows
 * printed before it could be out of line with it.
 */
#include "MachineColumns.h"

#include <nl_types.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "util/TextFunctions.h"

DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

// Reads ShortFormat_wide and the F_FORMAT flags once, so a flag set after this call does not
// change a width. It also puts the defaults back, so sizing has to follow it.
void init_default_disp_recs() {
    DISPLAY_RECORD* d = dispRecs;
    set_disp_rec(&d[DSP_STD_MACHINE_NAME], "Name", 16, 215, 25);
    set_disp_rec(&d[DSP_STD_SCHEDD_AVAIL], "Schedd", 16, 216, 6);
    // The narrow widths match the limits in Set_ShortFormat_Flags: 9999 fills 4 places and 999
    // fills 3.
    set_disp_rec(&d[DSP_STD_JOBS_INQ], "InQ", 16, 217, ShortFormat_wide ? 6 : 4);
    set_disp_rec(&d[DSP_STD_JOBS_DISPATCH], "Act", 16, 218, ShortFormat_wide ? 6 : 3);
    set_disp_rec(&d[DSP_STD_STARTD_STATE], "Startd", 16, 219, 6);
    set_disp_rec(&d[DSP_STD_LOAD_AVERAGE], "LdAvg", 16, 221, 5);
    set_disp_rec(&d[DSP_STD_KBDD_IDLE], "Idle", 16, 222, 4);
    set_disp_rec(&d[DSP_STD_ARCHITECTURE], "Arch", 16, 223, 9);
    set_disp_rec(&d[DSP_STD_OP_SYS], "OpSys", 16, 224, 9);
    if (T_option) set_disp_rec(&d[DSP_STD_SUPER_NODE], "Supenode", 16, 296, 3);
    set_disp_rec(&d[DSP_CR_MACHINE_NAME], "Machine", 16, 227, 30);
    set_disp_rec(&d[DSP_CR_CONSUMABLE_RES], "Consumable Resource(Total)", 16, 229, -49);
    set_disp_rec(&d[DSP_CAT_MACHINE_NAME], "Name", 16, 56, 25);
    set_disp_rec(&d[DSP_CAT_SCHEDD_AVAIL], "ScA", 16, 57, 4);
    set_disp_rec(&d[DSP_CAT_STARTD_AVAIL], "StA", 16, 58, 4);
    set_disp_rec(&d[DSP_CAT_SCHEDD_STATE], "Schedd", 16, 59, 8);
    set_disp_rec(&d[DSP_CAT_STARTD_STATE], "Startd", 16, 60, 8);
    set_disp_rec(&d[DSP_CAT_JOBS_INQ], "InQ", 16, 61, 7);
    set_disp_rec(&d[DSP_CAT_JOBS_DISPATCH], "Act", 16, 62, 7);
    set_disp_rec(&d[DSP_CAT_JOBS_RUNNING], "Run", 16, 63, 7);
    set_disp_rec(&d[DSP_CAT_LOAD_AVERAGE], "LdAvg", 16, 64, F_FORMAT_load_avg_large ? 11 : 7);
    set_disp_rec(&d[DSP_CAT_KBDD_IDLE], "Idle", 16, 65, 5);
    set_disp_rec(&d[DSP_CAT_OP_SYS], "OpSys", 16, 66, 8);
    set_disp_rec(&d[DSP_CAT_ARCHITECTURE], "Arch", 16, 67, 8);
    set_disp_rec(&d[DSP_CAT_VIRT_MEMORY], "FreeVMemory", 16, 68, F_FORMAT_virt_mem_64 ? 20 : 12);
    set_disp_rec(&d[DSP_CAT_REAL_MEMORY], "Memory", 16, 69, F_FORMAT_real_mem_64 ? 20 : 12);
    set_disp_rec(&d[DSP_CAT_AVAIL_DISK], "FreeDisk", 16, 70, F_FORMAT_exe_disk_64 ? 20 : 12);
    set_disp_rec(&d[DSP_CAT_NO_OF_CPUS], "Cpus", 16, 72, 5);
    set_disp_rec(&d[DSP_CAT_CUSTOM_METRIC], "CustMetric", 16, 73, 12);
}

// One record over either limit widens both columns, so the scan can stop there. A queue of 10000
// steps needs 5 digits and no longer fits 4. The flag is not cleared when no record is over the
// limit.
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count) {
    if (records == nullptr) return;
    for (int i = 0; i < count; i++) {
        if (records[i]->schedd_jobq > 9999 || records[i]->jobs_scheduled > 999) {
            ShortFormat_wide = 1;
            return;
        }
    }
}

void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count) {
    // 2 to the power 31, one more than the largest signed 32-bit value. The flags are independent
    // of each other, so this scan has to go through all the records.
    const long long LARGE = 2147483648LL;
    for (int i = 0; records != nullptr && i < count; i++) {
        if (records[i]->virt_mem >= LARGE) F_FORMAT_virt_mem_64 = 1;
        if (records[i]->real_mem >= LARGE) F_FORMAT_real_mem_64 = 1;
        if (records[i]->exe_disk >= LARGE) F_FORMAT_exe_disk_64 = 1;
        if (records[i]->load_avg > 999.99) F_FORMAT_load_avg_large = 1;
    }
}

const char* ShortenState(const char* state) {
    static const struct {
        const char* state;
        const char* shortForm;
    } FORMS[] = {
        {"Avail", "Avail"},    {"Running", "Run"},       {"Busy", "Busy"},   {"Suspend", "Suspnd"},
        {"Killed", "Kill"},    {"Checkpointing", "Ckpt"}, {"Idle", "Idle"},   {"Down", "Down"},
        {"None", "None"},      {"Flush", "Flush"},       {"Drained", "Drned"}, {"Draining", "Drning"},
        {"Reserved", "Resrvd"},
    };
    if (state == nullptr) return "(\?\?\?)";
    for (const auto& f : FORMS)
        if (strcasecmpx(state, f.state) == 0) return f.shortForm;
    return "(\?\?\?)";
}

// A negative message number marks a column without a title, and the catalog is not asked for it.
// Otherwise catgets falls back to the title stored in the record when the catalog has no such
// message.
const char* columnTitle(DISPLAY_RECORD* record) {
    const char* title = record->title_msg_number < 0
                            ? ""
                            : catgets(catd, record->title_set_number, record->title_msg_number, record->title);
    resize_disp_rec(record, title);
    return title;
}

// The line is passed as an argument, not as the format, so a percent sign in a machine name is
// printed as it is.
void printTableLine(const string& line) { dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", line.c_str()); }

namespace {

// Appends one cell, a blank before every cell but the first.
void addCell(string& line, int spec, const char* text, int adjust) {
    string cell;
    print_with_width(cell, &dispRecs[spec], text, adjust);
    if (line.length() > 0) line += " ";
    line += cell;
}

// The result is a temporary; callers may use its c_str() within the same call expression but must
// not keep the pointer.
string number(int value) { return string(std::to_string(value).c_str()); }

}  // namespace

// The flags are tested as bits, sizing first, then header, then row, and just the first match is
// carried out. SHOW_SEPARATOR alone prints nothing.
void DisplayShortFormat(int show, MACH_STATUS_SHORT* record) {
    if (show & SHOW_SIZING) {
        resize_disp_rec(&dispRecs[DSP_STD_MACHINE_NAME], record->name);
        return;
    }
    // These arrays fix the order of the header cells. The row code below adds its cells one by one
    // and must keep the same order, or values end up under the wrong titles.
    const int withTopology[] = {DSP_STD_MACHINE_NAME, DSP_STD_STARTD_STATE, DSP_STD_SUPER_NODE};
    const int standard[] = {DSP_STD_MACHINE_NAME, DSP_STD_SCHEDD_AVAIL, DSP_STD_JOBS_INQ,
                            DSP_STD_JOBS_DISPATCH, DSP_STD_STARTD_STATE, DSP_STD_LOAD_AVERAGE,
                            DSP_STD_KBDD_IDLE, DSP_STD_ARCHITECTURE, DSP_STD_OP_SYS};
    string line;
    if (show & SHOW_HEADER) {
        if (T_option)
            for (int spec : withTopology) addCell(line, spec, columnTitle(&dispRecs[spec]), LEFT_ADJUSTED);
        else
            for (int spec : standard) addCell(line, spec, columnTitle(&dispRecs[spec]), LEFT_ADJUSTED);
        printTableLine(line);
        return;
    }
    if (!(show & SHOW_INFO)) return;
    addCell(line, DSP_STD_MACHINE_NAME, record->name, LEFT_ADJUSTED);
    if (T_option) {
        addCell(line, DSP_STD_STARTD_STATE, ShortenState(record->startd_state), LEFT_ADJUSTED);
        addCell(line, DSP_STD_SUPER_NODE, number(record->supernode).c_str(), RIGHT_ADJUSTED);
        printTableLine(line);
        return;
    }
    char load[64];
    // The format string itself depends on the load, through p_ndec, so whatever it returns must
    // suit the value p_dmax passes.
    snprintf(load, sizeof load, p_ndec(record->load_avg), p_dmax(record->load_avg, 99999));
    addCell(line, DSP_STD_SCHEDD_AVAIL, ShortenState(record->schedd_state), LEFT_ADJUSTED);
    // The limit 999999 has six digits, the width this column has in the wide layout.
    addCell(line, DSP_STD_JOBS_INQ, number(p_imax(record->schedd_jobq, 999999)).c_str(), RIGHT_ADJUSTED);
    addCell(line, DSP_STD_JOBS_DISPATCH, number(p_imax(record->jobs_scheduled, 999999)).c_str(), RIGHT_ADJUSTED);
    addCell(line, DSP_STD_STARTD_STATE, ShortenState(record->startd_state), LEFT_ADJUSTED);
    addCell(line, DSP_STD_LOAD_AVERAGE, load, LEFT_ADJUSTED);
    addCell(line, DSP_STD_KBDD_IDLE, number(p_imax(record->kbd_idle, 9999)).c_str(), RIGHT_ADJUSTED);
    addCell(line, DSP_STD_ARCHITECTURE, record->arch, LEFT_ADJUSTED);
    addCell(line, DSP_STD_OP_SYS, record->op_sys, LEFT_ADJUSTED);
    printTableLine(line);
}

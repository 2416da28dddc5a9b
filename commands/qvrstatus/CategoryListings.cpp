/*
 * Turns the '%' keys of a custom listing into category codes and prints the chosen categories as
 * table rows or as "!"-joined lines. CheckUserFormat resolves one key at a time against
 * CATEGORIES, and the resulting code list then drives both display functions. Both take their text
 * from valueOf, whose `raw` flag separates shortened, capped cells from plainer values. Only the
 * table goes through the shared dispRecs columns, so its sizing pass has to come before the header
 * and rows.
 */
#include "CategoryListings.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "MachineColumns.h"
#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "util/TextFunctions.h"

namespace {

// Each row ties a key to its code and to its index in dispRecs. A new category needs a row here
// and a case in valueOf, or its values come out empty.
const struct Category {
    const char* key;
    int code;
    int column;
} CATEGORIES[] = {
    {"n", STATUS_MACHINE_NAME, DSP_CAT_MACHINE_NAME},    {"sca", STATUS_SCHEDD_AVAIL, DSP_CAT_SCHEDD_AVAIL},
    {"sta", STATUS_STARTD_AVAIL, DSP_CAT_STARTD_AVAIL},  {"scs", STATUS_SCHEDD_STATE, DSP_CAT_SCHEDD_STATE},
    {"sts", STATUS_STARTD_STATE, DSP_CAT_STARTD_STATE},  {"inq", STATUS_JOBS_INQ, DSP_CAT_JOBS_INQ},
    {"act", STATUS_JOBS_DISPATCH, DSP_CAT_JOBS_DISPATCH}, {"l", STATUS_LOAD_AVERAGE, DSP_CAT_LOAD_AVERAGE},
    {"i", STATUS_KBDD_IDLE, DSP_CAT_KBDD_IDLE},          {"o", STATUS_OP_SYS, DSP_CAT_OP_SYS},
    {"a", STATUS_ARCHITECTURE, DSP_CAT_ARCHITECTURE},    {"v", STATUS_VIRT_MEMORY, DSP_CAT_VIRT_MEMORY},
    {"m", STATUS_REAL_MEMORY, DSP_CAT_REAL_MEMORY},      {"d", STATUS_AVAIL_DISK, DSP_CAT_AVAIL_DISK},
    {"cpu", STATUS_NO_OF_CPUS, DSP_CAT_NO_OF_CPUS},      {"cm", STATUS_CUSTOM_METRIC, DSP_CAT_CUSTOM_METRIC},
};

// Null means that no key carries the code, as with STATUS_FREE_WINDOWS (2048); the table then
// leaves that cell out.
const Category* categoryOf(int code) {
    for (const Category& c : CATEGORIES)
        if (c.code == code) return &c;
    return nullptr;
}

// The attribute lets the compiler check each call's arguments against its format string.
string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    string text;
    text.vsprintf(format, args);
    va_end(args);
    return text;
}

string load(double value, bool exponent) { return formatted(exponent ? "%.2e" : "%.2f", value); }

// A memory or disk cell of -f: 64 bits once its column was widened for
// them, else the value as a 32-bit int.
string amount(long long value, int flag64) {
    if (flag64) return formatted("%lld", z_imax64(value, LLONG_MAX));
    return formatted("%d", z_imax((int)value, INT_MAX));
}

// What a code shows: the -f cell when `raw` is false, the -r value when it
// is true.
string valueOf(int code, const MACH_STATUS_SHORT& r, bool raw) {
    switch (code) {
    case STATUS_MACHINE_NAME: return string(r.name);
    case STATUS_SCHEDD_AVAIL: return formatted("%d", r.schedd_avail);
    case STATUS_STARTD_AVAIL: return formatted("%d", r.startd_avail);
    case STATUS_SCHEDD_STATE: return raw ? string(r.schedd_state) : string(ShortenState(r.schedd_state));
    case STATUS_STARTD_STATE: return raw ? string(r.startd_state) : string(ShortenState(r.startd_state));
    case STATUS_JOBS_INQ: return formatted("%d", raw ? r.schedd_jobq : p_imax(r.schedd_jobq, 999999));
    case STATUS_JOBS_DISPATCH: return formatted("%d", raw ? r.jobs_scheduled : p_imax(r.jobs_scheduled, 999999));
    case STATUS_LOAD_AVERAGE:
        // The exponent form needs a load above 999.99, and in a table cell the large-load flag as
        // well. So 1234.5 is "1.23e+03" raw, but "1234.50" in a cell while the flag is off.
        return load(r.load_avg, r.load_avg > 999.99 && (raw || F_FORMAT_load_avg_large));
    case STATUS_KBDD_IDLE: return formatted("%d", raw ? r.kbd_idle : p_imax(r.kbd_idle, 9999));
    case STATUS_OP_SYS: return string(r.op_sys);
    case STATUS_ARCHITECTURE: return string(r.arch);
    case STATUS_VIRT_MEMORY: return raw ? formatted("%lld", r.virt_mem) : amount(r.virt_mem, F_FORMAT_virt_mem_64);
    case STATUS_REAL_MEMORY: return raw ? formatted("%lld", r.real_mem) : amount(r.real_mem, F_FORMAT_real_mem_64);
    case STATUS_AVAIL_DISK: return raw ? formatted("%lld", r.exe_disk) : amount(r.exe_disk, F_FORMAT_exe_disk_64);
    case STATUS_NO_OF_CPUS: return formatted("%d", raw ? r.cpus : z_imax(r.cpus, 9999));
    case STATUS_CUSTOM_METRIC: return formatted("%d", r.custom_metric);
    default: return string();
    }
}

}  // namespace

int CheckUserFormat(char* key, int* codes, int count, int* code) {
    *code = -1;
    for (const Category& c : CATEGORIES) {
        if (strcmpx(key, c.key) != 0) continue;
        *code = c.code;
        // `*code` is already set here, so a caller that gets -2 still learns which category was
        // repeated.
        for (int i = 0; i < count; i++)
            if (codes[i] == c.code) return -2;
        return 0;
    }
    return -1;
}

void DisplayUser_F_Format(int show, int* codes, int count, MACH_STATUS_SHORT* record) {
    // Sizing wins over the other flags and prints nothing. Run it for each record before the
    // header, since a name that widens the column later would no longer line up with the titles.
    if (show & SHOW_SIZING) {
        resize_disp_rec(&dispRecs[DSP_CAT_MACHINE_NAME], record->name);
        return;
    }
    if (!(show & (SHOW_HEADER | SHOW_INFO))) return;
    string line;
    for (int i = 0; i < count; i++) {
        // The separator goes in before the lookup, so a code without a category still leaves its
        // blank: codes 1, 2048, 2 put two spaces between the two cells.
        if (i > 0) line += " ";
        const Category* c = categoryOf(codes[i]);
        if (c == nullptr) continue;  // an empty cell
        DISPLAY_RECORD* column = &dispRecs[c->column];
        string cell;
        // The header branch never reads `record`; a row and the sizing pass both dereference it.
        // With both flags set, the titles are printed and the row is not.
        if (show & SHOW_HEADER) print_with_width(cell, column, columnTitle(column), LEFT_ADJUSTED);
        else print_with_width(cell, column, valueOf(c->code, *record, false).c_str(), LEFT_ADJUSTED);
        line += cell;
    }
    printTableLine(line);
}

void DisplayUser_R_Format(int* codes, int count, MACH_STATUS_SHORT* record) {
    if (record == nullptr) return;
    string line;
    for (int i = 0; i < count; i++) {
        line += valueOf(codes[i], *record, true);
        // An empty value keeps its separator, so fields stay in place: codes 1, 2048, 512 give the
        // name, "!!" and the operating system.
        line += "!";
    }
    // Drops the separator after the last value. The length test matters when `count` is 0, where
    // length - 1 would be negative.
    if (line.length() > 0) line.strtrunc(line.length() - 1);
    printTableLine(line);
}

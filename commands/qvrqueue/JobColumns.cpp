/*
 * Lays out the rows of qvrqueue's job listings: the standard columns, the categories chosen for
 * -f, and the raw fields of -r. Titles and widths live in the shared dispRecs array, which
 * init_default_disp_recs has to fill first; header and sizing calls then resize its entries, so
 * they belong before the separators and rows that use those widths. Headers, separators, -f rows
 * and -r rows are printed at once. Standard rows are instead collected in query_status_lines,
 * printed in sorted order by DisplayQueryStatusLines and released by freeQueryStatusLines.
 */
#include "JobColumns.h"

#include <nl_types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QueueGlobals.h"
#include "RecordText.h"
#include "StepStatus.h"
#include "cmdutil/CmdUtil.h"
#include "job/Step.h"
#include "util/TextFunctions.h"

// Indexed by the DSP_ codes; the extra entry makes DSP_LAST_SPEC itself a valid index.
DISPLAY_RECORD dispRecs[DSP_LAST_SPEC + 1];

namespace {

// Owns the finished standard rows: each is a calloc'd struct with its own copy of the text.
std::vector<QVQ_STATUS_LINE*> query_status_lines;

const struct {
    const char* name;
    int code;
} CATEGORIES[] = {
    {"jn", QRY_JOB_NAME},       {"sn", QRY_STEP_NAME},          {"id", QRY_STEP_ID},
    {"o", QRY_OWNER},           {"st", QRY_STATUS},             {"dq", QRY_QUEUE_DATE},
    {"dd", QRY_DISPATCH_DATE},  {"dc", QRY_COMPLETION_DATE},    {"dh", QRY_HOLD_DATE},
    {"cc", QRY_COMPLETION_CODE}, {"is", QRY_VIRT_IM_SIZE},      {"jt", QRY_JOB_TYPE},
    {"nh", QRY_NUM_HOSTS_ALLOC}, {"nw", QRY_NUM_USER_WIN_ALLOC}, {"gl", QRY_LL_GROUP},
    {"gu", QRY_UNIX_GROUP},     {"a", QRY_ACCT_NUM},            {"h", QRY_HOST_NAME},
};

// The column of a category code; -1 for a code that is none.
int columnOf(int code) {
    // Category codes are single bits, and bit i belongs to the i-th column from DSP_CAT_JOB_NAME:
    // code 8 is 1 << 3 and gives DSP_CAT_JOB_NAME + 3. The DSP_CAT_ columns must therefore stay in
    // the order of the QRY_ bits.
    for (int i = 0; i < 20; i++)
        if (code == (1 << i)) return DSP_CAT_JOB_NAME + i;
    return -1;
}

const char* columnTitle(int spec) {
    DISPLAY_RECORD* record = &dispRecs[spec];
    const char* title = record->title == nullptr ? "" : record->title;
    // A negative message number, as the start date column has, means there is no catalog entry and
    // the built-in title is used. Otherwise catgets falls back to that title when the message is
    // not found.
    if (record->title_msg_number >= 0)
        title = catgets(catd, record->title_set_number, record->title_msg_number, record->title);
    // A translated title can differ in length from the built-in one, so the column is refitted
    // before addCell prints it.
    resize_disp_rec(record, title);
    return title;
}

void printLine(const string& line) { dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", line.c_str()); }

void addCell(string& line, bool& first, int spec, const char* text) {
    string cell;
    print_with_width(cell, &dispRecs[spec], text, LEFT_ADJUSTED);
    if (!first) line += " ";
    first = false;
    line += cell;
}

void addSeparator(string& line, bool& first, int spec) {
    string cell;
    print_separator(cell, &dispRecs[spec], catgets(catd, 14, 775, "-"));
    if (!first) line += " ";
    first = false;
    line += cell;
}

bool isRunning(int state) { return state == Step::STATE_RUNNING; }

int sortKey(int state) {
    // Indexed by step state; states outside 0 to 19 get 6. Larger keys are listed first, so state
    // 3 with key 15 comes before state 0 with key 12.
    static const int KEYS[] = {12, 13, 14, 15, 6, 6, 3, 6, 1, 6, 2, 6, 6, 6, 6, 11, 6, 10, 6, 9};
    return state >= 0 && state < 20 ? KEYS[state] : 6;
}

bool ended(int state, std::initializer_list<int> states) {
    for (int s : states)
        if (s == state) return true;
    return false;
}

// A time below 1 counts as not set and shows no date, instead of one in 1970.
std::string dateText(time_t t, int format) { return t >= 1 ? CreateTimeString(&t, format) : ""; }

// Record texts may be null, and building a std::string from a null pointer is undefined, so such
// fields pass through here first.
const char* text(const char* s) { return s != nullptr ? s : ""; }

// The first machine's name as the listings show it: the running step's
// host, "(alloc)" for an idle one in -f and -r; else empty.
std::string hostCell(QVQ_STEP* step, bool cutDomain, bool showAlloc) {
    // The machine list is null for a step without machines and for records built in the medium
    // form.
    if (step->machine == nullptr || step->machine[0] == nullptr || text(step->machine[0]->name)[0] == '\0')
        return "";
    const char* name = step->machine[0]->name;
    if (isRunning(step->status)) return cutDomain ? trim_domain(name).c_str() : name;
    if (showAlloc && step->status == Step::STATE_IDLE) return "(alloc)";
    return "";
}

std::string decimal(long long n) { return std::to_string(n); }

// A category's value: the -f cell (`raw` false) or the -r field.
std::string categoryValue(QVQ_STEP* step, int code, bool raw) {
    // The step and its p_job must not be null: neither is checked here or in the -f and -r
    // callers.
    QVQ_JOB* job = step->p_job;
    int running = 0, idle = 0;
    int dateFormat = raw ? 1 : 0;
    switch (code) {
    case QRY_JOB_NAME: return text(job->name);
    case QRY_STEP_NAME: return text(step->name);
    case QRY_STEP_ID:
        if (!raw) return CreateIdString(step, 24, 18, 10);
        return std::string(text(step->id.from_host)) + "." + decimal(step->id.cluster) + "." +
               decimal(step->id.proc) + "@" + text(job->schedd_host);
    case QRY_OWNER: return text(job->uname);
    case QRY_STATUS: return GetStepStatus(step->status, step->flags, raw ? 8 : 4, &running, &idle, step->psid);
    case QRY_QUEUE_DATE: return dateText(job->q_date, dateFormat);
    case QRY_DISPATCH_DATE: return dateText(step->dispatch_time, dateFormat);
    case QRY_START_DATE: return raw ? "" : dateText(step->start_time, dateFormat);
    case QRY_COMPLETION_DATE:
        if (!ended(step->status, {8, 9, 10, 12, 13, 14})) return "";
        return dateText(step->completion_date, dateFormat);
    case QRY_HOLD_DATE: return dateText(step->start_date, dateFormat);
    case QRY_COMPLETION_CODE:
        // Narrower than the list for the completion date: steps in states 9 and 13 show a date but
        // no code.
        if (!ended(step->status, {8, 10, 12, 14})) return "";
        return decimal(raw ? step->completion_code : z_imax(step->completion_code, 999));
    case QRY_VIRT_IM_SIZE: {
        char cell[64];
        // Sizes below 10^11 have at most 11 digits, the column's default width. Larger ones switch
        // to exponent form: 123456789012 becomes 1.235e+11. The raw field has no width to keep and
        // stays exact.
        if (raw || step->image_size < 100000000000LL)
            snprintf(cell, sizeof cell, "%lld", step->image_size);
        else
            snprintf(cell, sizeof cell, "%.3e", (double)step->image_size);
        return cell;
    }
    case QRY_JOB_TYPE:
        switch (step->step_mode) {
        case Step::SERIAL: return raw ? "Serial" : "SER";
        case Step::PARALLEL: return !raw ? "PAR" : step->mpich_job ? "MPICH Parallel" : "General Parallel";
        case Step::PVM: return "PVM3";
        default: return "";
        }
    case QRY_NUM_HOSTS_ALLOC:
        if (raw) return step->machine_count > 0 ? decimal(step->machine_count) : "0";
        return decimal(z_imax(step->machine_count, 9999));
    case QRY_CLASS: return text(step->jobclass);
    case QRY_LL_GROUP: return text(step->group_name);
    case QRY_UNIX_GROUP: return text(job->gname);
    case QRY_ACCT_NUM: return text(step->account);
    case QRY_HOST_NAME: return hostCell(step, !raw, true);
    default: return "";
    }
}

// Names, ids and hosts vary in length, so the sizing pass fits these columns to their values; the
// others keep their width whatever the values are.
bool widenedByW(int code) {
    return code == QRY_JOB_NAME || code == QRY_STEP_NAME || code == QRY_STEP_ID || code == QRY_OWNER ||
           code == QRY_CLASS || code == QRY_LL_GROUP || code == QRY_UNIX_GROUP || code == QRY_ACCT_NUM ||
           code == QRY_HOST_NAME;
}

}  // namespace

// Has to run before a display function, since those read titles and widths from these entries. The
// category dates get 11 characters, the length of a date without its year, such as 01/02 01:01.
void init_default_disp_recs() {
    DISPLAY_RECORD* d = dispRecs;
    set_disp_rec(&d[DSP_STD_STEP_ID], "Id", 14, 760, 24);
    set_disp_rec(&d[DSP_STD_OWNER], "Owner", 14, 761, 10);
    set_disp_rec(&d[DSP_STD_QUEUE_DATE], "Submitted", 14, 762, 11);
    set_disp_rec(&d[DSP_STD_STATUS], "ST", 14, 763, 2);
    set_disp_rec(&d[DSP_STD_CLASS], "Class", 14, 765, 12);
    set_disp_rec(&d[DSP_STD_HOST_NAME], "Running On", 14, 766, -11);
    set_disp_rec(&d[DSP_CAT_JOB_NAME], "Job Name", 14, 147, 20);
    set_disp_rec(&d[DSP_CAT_STEP_NAME], "Step Name", 14, 148, 20);
    set_disp_rec(&d[DSP_CAT_STEP_ID], "Step Id", 14, 149, 24);
    set_disp_rec(&d[DSP_CAT_OWNER], "Owner", 14, 150, 11);
    set_disp_rec(&d[DSP_CAT_STATUS], "ST", 14, 151, 2);
    set_disp_rec(&d[DSP_CAT_QUEUE_DATE], "Queue Date", 14, 152, 11);
    set_disp_rec(&d[DSP_CAT_DISPATCH_DATE], "Disp. Date", 14, 153, 11);
    set_disp_rec(&d[DSP_CAT_START_DATE], "", 14, -1, 0);
    set_disp_rec(&d[DSP_CAT_COMPLETION_DATE], "Comp. Date", 14, 154, 11);
    set_disp_rec(&d[DSP_CAT_HOLD_DATE], "Hold Until", 14, 155, 11);
    set_disp_rec(&d[DSP_CAT_COMPLETION_CODE], "CC", 14, 156, 3);
    set_disp_rec(&d[DSP_CAT_VIRT_IM_SIZE], "Im.Size", 14, 158, 11);
    set_disp_rec(&d[DSP_CAT_JOB_TYPE], "Type", 14, 159, 4);
    set_disp_rec(&d[DSP_CAT_NUM_HOSTS_ALLOC], "NM", 14, 160, 4);
    set_disp_rec(&d[DSP_CAT_NUM_USER_WIN_ALLOC], "NW", 14, 161, 4);
    set_disp_rec(&d[DSP_CAT_CLASS], "Class", 14, 162, 10);
    set_disp_rec(&d[DSP_CAT_LL_GROUP], "QV Group", 14, 163, 10);
    set_disp_rec(&d[DSP_CAT_UNIX_GROUP], "Unix Group", 14, 164, 10);
    set_disp_rec(&d[DSP_CAT_ACCT_NUM], "Account", 14, 165, 8);
    set_disp_rec(&d[DSP_CAT_HOST_NAME], "Running On", 14, 166, 24);
}

int CheckUserFormat(char* name, int* codes, int count, int* code) {
    *code = -1;
    // "Xu" has no column of its own: refused as unknown.
    for (const auto& c : CATEGORIES) {
        if (strcmpx(name, c.name) != 0) continue;
        *code = c.code;
        // The code is stored before this search, so on -2 the caller still learns which category
        // was repeated; -1 for an unknown name comes with a code of -1.
        for (int i = 0; i < count; i++)
            if (codes[i] == c.code) return -2;
        return 0;
    }
    return -1;
}

void DisplayStepStandard(int type, QVQ_STEP* step, int) {
    const int COLUMNS[] = {DSP_STD_STEP_ID, DSP_STD_OWNER, DSP_STD_QUEUE_DATE,
                           DSP_STD_STATUS,  DSP_STD_CLASS, DSP_STD_HOST_NAME};
    string line;
    bool first = true;
    // One call does one phase, header first if several bits are set. Header and separator return
    // before the step is looked at, so it may be null for them.
    if (type & SHOW_HEADER) {
        for (int spec : COLUMNS) addCell(line, first, spec, columnTitle(spec));
        printLine(line);
        return;
    }
    if (type & SHOW_SEPARATOR) {
        for (int spec : COLUMNS) addSeparator(line, first, spec);
        printLine(line);
        return;
    }
    if (step == nullptr || step->p_job == nullptr) return;
    QVQ_JOB* job = step->p_job;
    std::string id = CreateIdString(step, 24, 18, 10);
    // Sizing has to see the steps before the separator and the rows are built, because a cell is
    // laid out with the width its column has at that moment.
    if (type & SHOW_SIZING) {
        resize_disp_rec(&dispRecs[DSP_STD_STEP_ID], id.c_str());
        resize_disp_rec(&dispRecs[DSP_STD_OWNER], text(job->uname));
        resize_disp_rec(&dispRecs[DSP_STD_CLASS], text(step->jobclass));
        return;
    }
    if (!(type & SHOW_INFO)) return;
    int running = 0, idle = 0;
    std::string status = GetStepStatus(step->status, step->flags, 2, &running, &idle, step->psid);
    char submitted[32];
    time_t queued = job->q_date;
    struct tm local;
    localtime_r(&queued, &local);
    // tm_mon counts from 0, hence the + 1. January 2 at 01:01 gives " 1/2  01:01", which fills the
    // column's 11 characters.
    snprintf(submitted, sizeof submitted, "%2d/%-2d %02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
             local.tm_min);
    std::string runningOn;
    // A scale_across step shows that word in place of a host name, and just while it is running.
    if (strcasecmpx(text(step->cluster_option), "scale_across") != 0)
        runningOn = hostCell(step, true, false);
    else if (isRunning(step->status))
        runningOn = "scale_across";
    const char* cells[] = {id.c_str(), text(job->uname), submitted, status.c_str(), text(step->jobclass),
                           runningOn.c_str()};
    for (int i = 0; i < 6; i++) addCell(line, first, COLUMNS[i], cells[i]);
    // The row is stored, not printed, because its place depends on rows still to come. It needs
    // its own copy of the text, as line ends with this call.
    QVQ_STATUS_LINE* kept = static_cast<QVQ_STATUS_LINE*>(calloc(1, sizeof(QVQ_STATUS_LINE)));
    if (kept == nullptr) OutOfMemory();
    kept->sort_key1 = sortKey(step->status);
    kept->sort_key2 = job->q_date;
    kept->status_line = copyText(line.c_str());
    query_status_lines.push_back(kept);
}

void Display_F_Format(int type, QVQ_STEP* step, int* codes, int count) {
    string line;
    bool first = true;
    for (int i = 0; i < count; i++) {
        int spec = columnOf(codes[i]);
        if (type & SHOW_HEADER) {
            if (spec < 0) {
                if (!first) line += " ";
                first = false;
            } else {
                addCell(line, first, spec, columnTitle(spec));
            }
        } else if (type & SHOW_SEPARATOR) {
            if (spec >= 0) addSeparator(line, first, spec);
        } else if (type & SHOW_SIZING) {
            // categoryValue reads the step, so sizing and info calls need a real one; header and
            // separator calls do not.
            if (spec >= 0 && widenedByW(codes[i]))
                resize_disp_rec(&dispRecs[spec], categoryValue(step, codes[i], false).c_str());
        } else if (type & SHOW_INFO) {
            // The window count has no value: its cell stays empty, unpadded.
            if (spec < 0 || codes[i] == QRY_NUM_USER_WIN_ALLOC) {
                if (!first) line += " ";
                first = false;
                continue;
            }
            addCell(line, first, spec, categoryValue(step, codes[i], false).c_str());
        }
    }
    if (type & (SHOW_HEADER | SHOW_SEPARATOR | SHOW_INFO)) printLine(line);
}

void Display_R_Format(QVQ_STEP* step, int* codes, int count) {
    std::string line;
    for (int i = 0; i < count; i++) {
        // A field without a value still gets its separator, so positions stay fixed: three fields
        // with nothing in the middle read a!!b.
        if (i > 0) line += "!";
        line += categoryValue(step, codes[i], true);
    }
    printLine(string(line.c_str()));
}

bool haveQueryStatusLines() { return !query_status_lines.empty(); }

int Comp_QS_Lines(const void* a, const void* b) {
    const QVQ_STATUS_LINE* x = *static_cast<QVQ_STATUS_LINE* const*>(a);
    const QVQ_STATUS_LINE* y = *static_cast<QVQ_STATUS_LINE* const*>(b);
    // The state key sorts downwards and the queue date upwards, so within one state key the job
    // queued earliest comes first. The arguments point to row pointers, as in a qsort callback.
    if (x->sort_key1 != y->sort_key1) return x->sort_key1 > y->sort_key1 ? -1 : 1;
    if (x->sort_key2 != y->sort_key2) return x->sort_key2 < y->sort_key2 ? -1 : 1;
    return 0;
}

void DisplayQueryStatusLines() {
    // Sorting a copy of the pointers leaves the stored order alone; the rows still belong to
    // query_status_lines and are not freed here.
    std::vector<QVQ_STATUS_LINE*> lines = query_status_lines;
    // Rows equal in both keys keep the order they came in.
    std::stable_sort(lines.begin(), lines.end(),
                     [](QVQ_STATUS_LINE* a, QVQ_STATUS_LINE* b) { return Comp_QS_Lines(&a, &b) < 0; });
    for (QVQ_STATUS_LINE* l : lines) dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", l->status_line);
}

void freeQueryStatusLines() {
    for (QVQ_STATUS_LINE* l : query_status_lines) {
        // The text goes first, since its pointer is inside the row. The clear below then drops the
        // dangling pointers, so a second call does nothing and a new listing starts empty.
        free(l->status_line);
        free(l);
    }
    query_status_lines.clear();
}

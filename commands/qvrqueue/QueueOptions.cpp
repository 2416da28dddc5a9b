/*
 * Turns the command's arguments into commandLine and the globals that the listings read.
 * firstPassOption records a valid -S before readMainPass runs, so the main pass can refuse options
 * that clash with a summary wherever they stand on the line. In the main pass the readers check
 * for conflicts, collect their words, and set their flag only once the words are accepted.
 * Defaults and the rules that span several options come after the loop, when the whole line is
 * known. A refused option ends the command, so no caller has to handle a half-read line.
 */
#include "QueueOptions.h"

#include <cstring>

#include "JobColumns.h"
#include "QueueGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvGetOpt.h"
#include "util/TextFunctions.h"

QueueCommandLine commandLine;

namespace {

const char* const MAIN_PASS = "DX^j^h^u^c^xdsblmr!%f!%wR^WS^";

// The options each option refuses when it is met after them, in the order
// they are checked: 'S' is a valid -S, 'j' a job list, 'm' -m.
struct Conflict {
    char option;
    const char* refused;
};

// The letters f, r, l, m and w each name the other four, so such a pair is refused in either
// order. Clashes that have a message of their own, such as a job list with -u, are checked in the
// readers instead.
const Conflict CONFLICTS[] = {
    {'j', "S"},     {'W', "S"},     {'f', "lrwmS"}, {'r', "lfwmS"}, {'l', "rfwmS"},
    {'m', "rfwlS"}, {'w', "lfrmS"}, {'h', "S"},     {'u', "Sw"},
};

bool given(char letter) {
    const QueueCommandLine& c = commandLine;
    switch (letter) {
    case 'S': return c.summary != 0;
    case 'j': return c.joblist_flag != 0;
    case 'f': return c.f_flag != 0;
    case 'r': return c.r_flag != 0;
    case 'l': return c.l_flag != 0;
    case 'm': return c.medium != 0;
    case 'w': return c.w_flag != 0;
    case 'h': return c.h_flag != 0;
    case 'u': return c.u_flag != 0;
    default: return false;
    }
}

// The first match ends the command, because optionsIncompatible does not return. With -r already
// read, -l finds 'r' in its row "rfwmS" and reports -l against -r.
void checkConflicts(char option) {
    for (const Conflict& c : CONFLICTS) {
        if (c.option != option) continue;
        for (const char* letter = c.refused; *letter != '\0'; letter++) {
            if (!given(*letter)) continue;
            char mine[3] = {'-', option, '\0'};
            char theirs[3] = {'-', *letter, '\0'};
            optionsIncompatible(mine, theirs);
        }
    }
}

// With usage wanted, usage(1) already ends the command, so the last call is reached only for the
// messages printed alone.
[[noreturn]] void failWith(int set, int number, const char* text, bool withUsage) {
    dprintfx(USER_MESSAGE, set, number, text, MyName);
    if (withUsage) usage(1);
    exitCommand(1);
}

// The words of the current option (or the bare words), walked by a
// collector; the words themselves are released here.
template <class Collect>
auto collect(QvGetOpt& options, Collect f) {
    char** words = options.list();
    char* none[] = {nullptr};
    // An option without words still gives the collector a valid, empty, null-terminated list to
    // walk.
    char** cursor = words != nullptr ? words : none;
    auto result = f(&cursor);
    QvGetOpt::freelist(words);
    return result;
}

void readJobList(QvGetOpt& options) {
    QueueCommandLine& c = commandLine;
    checkConflicts('j');
    if (c.joblist_flag) failWith(14, 335, "%1$s: 2512-273 A job list can be specified only once.\n", true);
    // readUsers makes the matching check for -u after a job list, so the two are refused in either
    // order.
    if (c.u_flag)
        failWith(14, 336, "%1$s: 2512-274 A job list can not be specified when a user list has also been specified.\n",
                 false);
    int ok = collect(options, [&](char*** cursor) {
        PROC_ID* ids = nullptr;
        int count = 0;
        if (GetProcs2(cursor, &ids, &count) == 0) return 0;
        int split = count > 0 && CreateSteplistJoblist2(&c.steps, &c.jobs, ids, &c.step_count, &c.job_count) != 0;
        FreeProcIds(ids);
        // A list that parses but yields neither a step nor a job counts as an error too.
        return split && (c.step_count > 0 || c.job_count > 0) ? 1 : 0;
    });
    if (!ok) failWith(14, 337, "%1$s: 2512-275 An error was detected while processing the list of job names.\n", false);
    c.joblist_flag = 1;
}

void readCategories(QvGetOpt& options, char option) {
    QueueCommandLine& c = commandLine;
    checkConflicts(option);
    c.major |= option == 'f' ? QRY_FF : QRY_RAW;
    // A repeated -f or -r starts its list again, so the last one wins. Both can share the array
    // because the conflict table keeps them apart.
    c.category_count = 0;
    int rc = collect(options, [&](char*** cursor) {
        return GetUserFormatList(cursor, c.categories, &c.category_count, QUEUE_CATEGORY_CAPACITY, CheckUserFormat);
    });
    if (rc == -1 || c.category_count < 1)
        failWith(14, 333, "%1$s: 2512-271 An error was detected while processing the parameters of the -r or -f option.\n",
                 false);
    (option == 'f' ? c.f_flag : c.r_flag) = 1;
}

void readHosts(QvGetOpt& options) {
    QueueCommandLine& c = commandLine;
    checkConflicts('h');
    char** words = options.list();
    if (words == nullptr)
        failWith(14, 319, "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h option.\n",
                 true);
    // The collector moves a separate cursor, so words still points at the head of the list when it
    // is released.
    char** cursor = words;
    QvGetOpt::freelist(c.hosts);
    c.hosts = GetHosts2(&cursor, &c.host_count);
    QvGetOpt::freelist(words);
    if (c.host_count < 1)
        failWith(14, 324, "%1$s: 2512-262 Encountered one or more errors while processing the list of host names.\n",
                 false);
    c.h_flag = 1;
}

void readUsers(QvGetOpt& options) {
    QueueCommandLine& c = commandLine;
    checkConflicts('u');
    if (c.joblist_flag)
        failWith(14, 323, "%1$s: 2512-261 The -u option can not be used when a job list has already been specified.\n",
                 true);
    char** words = options.list();
    if (words == nullptr)
        failWith(14, 320, "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u option.\n",
                 true);
    char** cursor = words;
    QvGetOpt::freelist(c.users);
    c.users = GetStrings2(&cursor, &c.user_count);
    QvGetOpt::freelist(words);
    if (c.user_count < 1)
        failWith(14, 325, "%1$s: 2512-263 Encountered one or more errors while processing the list of user names.\n",
                 false);
    c.u_flag = 1;
}

bool oneOf(int value, std::initializer_list<int> values) {
    for (int v : values)
        if (v == value) return true;
    return false;
}

// Runs after the loop because -w may follow the lists it affects. Without -w, hosts and jobs
// exclude each other. With -w and -h there must be one host and one full step id: "hostB.1.0"
// counts as a step and passes, while "hostB.1" counts as a job and is refused.
void checkListsTogether() {
    const QueueCommandLine& c = commandLine;
    bool hosts = c.h_flag != 0, jobs = c.joblist_flag != 0;
    if (!c.w_flag) {
        if (hosts && jobs) {
            dprintfx(PLAIN_MESSAGE,
                     "%1$s: The -h option is compatible with a job list only when the -w option is also specified.\n",
                     MyName);
            usage(1);
        }
        return;
    }
    const char* const NO_STEP = "%1$s: 2512-278 A step id must be specified when the -w and -h options are specified.\n";
    if (hosts && !jobs) failWith(14, 453, NO_STEP, true);
    if (hosts && c.host_count > 1)
        failWith(14, 454, "%1$s: 2512-279 The -w option only supports a single hostname.\n", true);
    if (hosts && jobs) {
        if (c.job_count > 0) failWith(14, 453, NO_STEP, true);
        if (c.step_count > 1)
            failWith(14, 455, "%1$s: 2512-280 The combination of -w and -h only supports a single step id.\n", true);
    }
}

}  // namespace

void firstPassOption(int letter, QvGetOpt& options) {
    if (letter != 'S') return;
    char** words = options.list();
    const struct {
        const char* word;
        int minor;
    } KINDS[] = {{"user", QRY_USER}, {"class", QRY_CLASSES}, {"group", QRY_GROUP}, {"total", QRY_TOTAL}};
    int minor = 0;
    for (const auto& k : KINDS)
        if (minor == 0 && words != nullptr && words[0] != nullptr && strcasecmpx(words[0], k.word) == 0)
            minor = k.minor;
    QvGetOpt::freelist(words);
    // A refused -S ends the command as every other refused option does.
    if (minor == 0)
        failWith(14, 693,
                 "%1$s: 2512-417 No valid job summary type was specified. A valid job summary type is required with "
                 "the -S option.\n",
                 false);
    commandLine.summary = 1;
    commandLine.major = QRY_SUMMARY;
    commandLine.minor = minor;
}

void readMainPass(int argc, char** argv) {
    QvGetOpt options(argc, argv, MAIN_PASS);
    QueueCommandLine& c = commandLine;
    int letter;
    while (options.next(&letter) != -1) {
        switch (letter) {
        case '@':
        case 'j': readJobList(options); break;
        case 'D': Cmd_Debug = 1; break;
        // The first pass has already recorded the kind, so the words are only released here.
        case 'S': QvGetOpt::freelist(options.list()); break;
        case 'W':
            checkConflicts('W');
            W_option = 1;
            break;
        case 'f':
        case 'r': readCategories(options, (char)letter); break;
        case 'h': readHosts(options); break;
        case 'u': readUsers(options); break;
        case 'l':
            checkConflicts('l');
            c.major |= QRY_LONG;
            c.l_flag = 1;
            break;
        case 'm':
            checkConflicts('m');
            c.major |= QRY_LONG;
            c.medium = 1;
            break;
        case 'w':
            checkConflicts('w');
            c.minor = QRY_QRMSTAT;
            c.w_flag = 1;
            break;
        default: usage(1);
        }
    }
    if (c.h_flag || c.u_flag || c.joblist_flag) query_all_jobs = 0;
    // Defaults fill only what no option has set: -w alone gives major 2 and minor 2, -l alone
    // gives major 1 and minor 1. A summary has set both already.
    if (c.minor == 0) c.minor = QRY_REGULAR;
    if (c.major == 0) c.major = QRY_STD;
    if (c.h_flag) {
        // Host_List shares the array with commandLine.hosts, so it must not be released
        // separately.
        Host_List = c.hosts;
        Host_List_len = c.host_count;
    }
    // major is built with |= but has to equal a single option. Repeating -l keeps it at 1, whereas
    // -l mixed with -f would give 5, which the conflict table stops earlier.
    if (!oneOf(c.major, {QRY_LONG, QRY_STD, QRY_FF, QRY_RAW, QRY_SUMMARY}) ||
        !oneOf(c.minor, {QRY_REGULAR, QRY_QRMSTAT, QRY_USER, QRY_GROUP, QRY_CLASSES, QRY_TOTAL}))
        InternalErrors();
    checkListsTogether();
}

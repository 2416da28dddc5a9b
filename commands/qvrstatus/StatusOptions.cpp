#include "StatusOptions.h"

#include <cstring>

#include "CategoryListings.h"
#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvGetOpt.h"

namespace {

const char* const SECOND_PASS = "DdlaRMr!%f!%h^e^WL^T:";

int* flagOf(char letter) {
    StatusCommandLine& c = commandLine;
    switch (letter) {
    case 'l': return &c.l_flag;
    case 'a': return &c.a_flag;
    case 'L': return &c.L_flag;
    case 'f': return &c.f_flag;
    case 'r': return &c.r_flag;
    case 'd': return &c.d_flag;
    case 'R': return &c.R_flag;
    case 'M': return &c.M_flag;
    case 'h': return &c.h_flag;
    case 'e': return &c.e_flag;
    default: return nullptr;
    }
}

// The checks are one-sided: an option looks only at the options it names,
// met before it (or -L, from the first pass).
struct Conflict {
    char option;
    const char* refusedAfter;  // letters
    const char* printed;       // the list 2512-039 names
};

const Conflict CONFLICTS[] = {
    {'d', "laLfrRMh", "-l, -a, -f, -r, -M, -R, -h, -L"},
    {'l', "fardRM", "-f, -r, -R, -M, -d, -a"},
    {'a', "lfLrdRM", "-l, -f, -r, -R, -M, -d, -L"},
    {'R', "laLfrdM", "-f, -r, -l, -a, -M, -d, -L"},
    {'M', "laLfrd", "-f, -r, -l, -a, -d, -L"},
    {'r', "laLfdRM", "-f, -l, -R, -M, -d, -a, -L"},
    {'f', "laLrdRM", "-r, -l, -a, -R, -M, -d, -L"},
    {'h', "d", "-d"},
    {'T', "laLfrRMh", "-P, -B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r, -L"},
};

void checkConflicts(char option) {
    for (const Conflict& c : CONFLICTS) {
        if (c.option != option) continue;
        for (const char* letter = c.refusedAfter; *letter != '\0'; letter++) {
            if (*flagOf(*letter) != 0) {
                char name[3] = {'-', option, '\0'};
                flagIncompatibility(name, c.printed);
            }
        }
    }
}

// The option's words as a host list (no name completion); null when none.
char** hostsOf(QvGetOpt& options) {
    char** words = options.list();
    char** cursor = words;
    char** hosts = GetHosts(&cursor, 0);
    QvGetOpt::freelist(words);
    return hosts;
}

void replaceHosts(char** hosts) {
    QvGetOpt::freelist(commandLine.hosts);
    commandLine.hosts = hosts;
}

// The '%' words after -f or -r; a bad list ends in the usage.
void readCategories(QvGetOpt& options) {
    StatusCommandLine& c = commandLine;
    c.category_count = 0;
    char** words = options.list();
    char** cursor = words;
    int rc = GetUserFormatList(&cursor, c.categories, &c.category_count, StatusCommandLine::CATEGORY_ROOM,
                               CheckUserFormat);
    QvGetOpt::freelist(words);
    if (c.category_count == 0) {
        dprintfx(USER_MESSAGE, 16, 89,
                 "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n", MyName);
        usage(1);
    }
    if (rc == -1) usage(1);
}

void setListing(char option, QueryLevel level, DisplayFormat format) {
    checkConflicts(option);
    *flagOf(option) = 1;
    commandLine.level = level;
    commandLine.format = format;
}

}  // namespace

void applyLevelFromEnvironment() {
    initialQueryLevel(commandLine.level);
    if (commandLine.level == ACROSS_SUPER_LEVEL || commandLine.level == SUPER_LEVEL)
        commandLine.format = STATUS_SUPER_FORMAT;
}

void firstPassOption(int letter, QvGetOpt& options) {
    if (letter != 'L') return;
    char** words = options.list();
    char** cursor = words;
    int bad = parseQueryLevel(&cursor, commandLine.level);
    QvGetOpt::freelist(words);
    if (bad != 0) {
        dprintfx(USER_MESSAGE, 16, 85,
                 "%1$s: 2512-290 No valid query level was specified. A valid query level is required with the "
                 "-L option.\n",
                 MyName);
        exitCommand(1);
    }
    commandLine.L_flag = 1;
    if (commandLine.level == ACROSS_SUPER_LEVEL || commandLine.level == SUPER_LEVEL)
        commandLine.format = STATUS_SUPER_FORMAT;
}

void readSecondPass(int argc, char** argv) {
    QvGetOpt options(argc, argv, SECOND_PASS);
    StatusCommandLine& c = commandLine;
    int letter;
    while (options.next(&letter) != -1) {
        switch (letter) {
        case 'D': Cmd_Debug = 1; break;
        case 'W': W_option = 1; break;
        case 'd': setListing('d', MACHINE_LEVEL, STATUS_REGION_MGR_FORMAT); break;
        case 'l':
            checkConflicts('l');
            c.l_flag = 1;
            c.format = STATUS_LONG_FORMAT;
            break;
        case 'a': setListing('a', MACHINE_LEVEL, STATUS_ADAPTER_LONG_FORMAT); break;
        case 'R': setListing('R', MACHINE_LEVEL, STATUS_MACH_RES_FORMAT); break;
        case 'M': setListing('M', MACHINE_LEVEL, STATUS_MACH_MCM_FORMAT); break;
        case 'r':
        case 'f':
            setListing((char)letter, MACHINE_LEVEL, letter == 'f' ? STATUS_USER_F_FORMAT : STATUS_USER_R_FORMAT);
            readCategories(options);
            break;
        case 'h':
            checkConflicts('h');
            c.h_flag = 1;
            if (char** hosts = hostsOf(options)) replaceHosts(hosts);
            break;
        case 'e':
            c.e_flag = 1;
            c.level = CLUSTER_LEVEL;
            break;
        case 'L': QvGetOpt::freelist(options.list()); break;
        case 'T': {
            checkConflicts('T');
            T_option = 1;
            c.level = MACHINE_LEVEL;
            const char* group = options.value();
            if (group == nullptr) {
                dprintfx(USER_MESSAGE, 16, 158,
                         "%1$s: 2512-307 No valid topology group was specified. A valid topology group is "
                         "required with the -T option.\n",
                         MyName);
                exitCommand(1);
            }
            c.topology_group = group;
            break;
        }
        case '@':
            if (c.h_flag != 0) break;
            if (c.hosts != nullptr) usage(1);
            c.hosts = hostsOf(options);
            break;
        default: usage(1);
        }
    }
    if (c.e_flag != 0 && (c.a_flag || c.l_flag || c.L_flag || c.M_flag || c.h_flag || c.R_flag || c.d_flag ||
                          c.f_flag || c.r_flag || T_option || c.hosts != nullptr))
        flagIncompatibility("-e", "-T, -M, -R, -a, -d, -f, -h, -l, -r, -L");
}

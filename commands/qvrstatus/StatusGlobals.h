// What qvrstatus holds for its one run: the listing asked for, the options
// met, and the resource manager it reads from.
#ifndef QV_COMMANDS_QVRSTATUS_STATUS_GLOBALS_H
#define QV_COMMANDS_QVRSTATUS_STATUS_GLOBALS_H

#include "cmdutil/QueryLevel.h"
#include "util/String.h"

class ResourceManagerApiProcess;

enum DisplayFormat {
    STATUS_SHORT_FORMAT = 0,
    STATUS_LONG_FORMAT = 1,
    STATUS_USER_F_FORMAT = 2,
    STATUS_USER_R_FORMAT = 3,
    STATUS_ADAPTER_LONG_FORMAT = 4,
    STATUS_MACH_RES_FORMAT = 5,
    STATUS_MACH_MCM_FORMAT = 6,
    STATUS_REGION_MGR_FORMAT = 7,
    STATUS_SUPER_FORMAT = 8,
};

// The command line as the two passes read it.
struct StatusCommandLine {
    QueryLevel level = CLUSTER_LEVEL;
    DisplayFormat format = STATUS_SHORT_FORMAT;
    // One flag per option, set when the option is met.
    int l_flag = 0, a_flag = 0, L_flag = 0, f_flag = 0, r_flag = 0, d_flag = 0, R_flag = 0, M_flag = 0,
        h_flag = 0, e_flag = 0;
    char** hosts = nullptr;  // NULL-terminated; null when none was given
    string topology_group;   // -T
    // The -f or -r category codes (UserFormatFlags), in the user's order.
    enum { CATEGORY_ROOM = 32 };
    int categories[CATEGORY_ROOM] = {};
    int category_count = 0;
};

extern StatusCommandLine commandLine;

extern int Cmd_Debug;  // -D
extern int W_option;   // -W: columns grow to their widest entry
extern int T_option;   // -T: only the machines of a topology group
// Set while the records are measured for their columns.
extern int ShortFormat_wide;
extern int F_FORMAT_virt_mem_64, F_FORMAT_real_mem_64, F_FORMAT_exe_disk_64, F_FORMAT_load_avg_large;

// Set while the records are built (a resource's total came from a start
// daemon's report; a resource was made by the framework) and while the -R
// rows are printed (a machine's start daemon is down).
extern int resources_from_startd, resource_generated, some_startd_is_down;
extern ResourceManagerApiProcess* api_process;
extern string ResourceManager;  // the configured resource manager host
extern char* activeResd;        // the one that answers, first the configured one

#endif

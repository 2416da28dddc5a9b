// What differs between the three manager roles that fail over between
// masters (the central manager, the resource manager and the region manager
// of this machine's region): the Master members that hold each role's list,
// state and timing, its flags, daemon slot, record file, operations, and
// the texts, error-log codes and catalog numbers of its messages. The
// election (ManagerRoles.cpp) is written once and reads everything
// role-specific from here. The three descriptors are constants that live
// for the whole program.
#ifndef QV_MASTER_ROLES_MANAGER_ROLE_H
#define QV_MASTER_ROLES_MANAGER_ROLE_H

#include <time.h>

#include "Master.h"

struct ManagerRole {
    // ---- the role's members of Master
    CM_ENTRY* Master::*list;
    int Master::*count;
    int Master::*my_index;
    int Master::*active_index;
    int Master::*state;
    time_t Master::*time_of_state;
    int Master::*heartbeat;
    int Master::*timeout;
    int Master::*interval;
    int Master::*runs_here;
    string Master::*last_known;
    RoleTimer& (*timer)(Master& master);

    // ---- what it is
    int primary_flag;    // in MachineType
    int alternate_flag;  // in MachineType
    int slot;            // Master::daemon_index
    // The region manager's list is the region's, its entries matched by
    // machine record; the others' are the cluster's, matched by name.
    bool region_list;
    const char* list_keyword;  // the cluster's list (not the region's)
    unsigned error_log_code;

    // ---- the operations of its daemon, its file and its peers
    void (Master::*start_daemon)();
    void (Master::*stop_daemon)();
    void (Master::*send_heartbeats)();
    void (Master::*check)(time_t);
    void (QvNetProcess::*framework_change)(const string&);
    int (*write_rec)(const char* dir, const char* name);
    int (*remove_rec)(const char* dir);

    // ---- texts: the initialisation
    const char* primary_named;       // "CentralManager = %s\n"
    const char* primary_here;        // "Primary CM machine is %s\n"
    const char* alternate_here;      // "%s is an alternate CM machine \n"
    const char* unable_log;          // "%s is unable to serve as alternate central manager\n"
    const char* unable_error_log;    // "%s is unable to serve as alternate Central Manager"
    const char* unable_mail;         // "Machine is unable to serve as an alternate ..."
    const char* adding;              // "Adding machine %s to cmr_list\n"
    const char* empty_list;          // the list names no machine
    // ---- the timer and the check
    const char* timer_function;      // the action's signature, traced
    const char* checking;            // "Checking for heartbeat.\n"
    const char* not_receiving;       // "NOT receiving heartbeat from central manager %s\n"
    // ---- entering and leaving
    const char* become_log;
    const char* become_error_log;
    int recovery_number;             // catalog set 21
    const char* recovery_text;
    const char* retire_log;
    const char* retire_error_log;    // null: none
    const char* retiring_trace;      // "Master::exit_CM_state - about to send ..."
    int standby_number;              // catalog set 21
    const char* standby_text;
    const char* switching;           // "Switching central manager to %s\n"
    // The job-queue daemon host list follows the central manager role.
    bool host_list_timer;
    // ---- the take-over event
    const char* event_id;
    const char* event_text;
};

extern const ManagerRole CM_ROLE;
extern const ManagerRole RESD_ROLE;
extern const ManagerRole REGMGR_ROLE;

#endif

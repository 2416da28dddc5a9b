// The three manager roles' descriptors.
#include "ManagerRole.h"

#include "util/ManagerRecordFiles.h"

namespace {
// These hand out a role's timer as the common RoleTimer&, so that the election can change its
// interval without knowing the role. The reference points into the given Master and is good only
// as long as that object lives.
RoleTimer& cmTimer(Master& m) { return m.theCMRTimer; }
RoleTimer& resdTimer(Master& m) { return m.theRESDRTimer; }
RoleTimer& regmgrTimer(Master& m) { return m.theRegMgrRTimer; }
}  // namespace

// The values are matched to ManagerRole's fields by position alone, so a new field needs a value
// at the same place in all three tables; two neighbouring texts swapped would still compile. Texts
// with a %s are used as formats with one string argument, and must keep exactly that one. This is
// the only role with a retirement text for the error log, and the only one whose host_list_timer
// is true: enterRole then starts theScheddHostTimer and exitRole stops it.
const ManagerRole CM_ROLE = {
    // the role's members
    &Master::cmr_list, &Master::cmr_count, &Master::MyCMentry_index, &Master::ActiveCMentry_index,
    &Master::CM_state, &Master::time_of_CM_state, &Master::CM_heartbeat, &Master::CM_timeout,
    &Master::cmrInterval, &Master::CentralManager_runs_here, &Master::Last_known_CM, cmTimer,
    // flags, slot, list, error-log code
    Master::PRIMARY_CM, Master::ALTERNATE_CM, Master::CM, false, "CENTRAL_MANAGER_LIST", 4015537178u,
    // operations
    &Master::startCentralManager, &Master::stopCentralManager, &Master::send_cm_heartbeats,
    &Master::check_on_cm, &QvNetProcess::cmChange, write_cm_rec, remove_cm_rec,
    // texts
    "CentralManager = %s\n", "Primary CM machine is %s\n", "%s is an alternate CM machine \n",
    "%s is unable to serve as alternate central manager\n", "%s is unable to serve as alternate Central Manager",
    "Machine is unable to serve as an alternate central manager", "Adding machine %s to cmr_list\n",
    "The central manager list names no machine; %s takes no part in the central manager role.\n",
    "virtual void CMRTimer::IntervalAction()", "Checking for heartbeat.\n",
    "NOT receiving heartbeat from central manager %s\n",
    "Alternate central manager %s will become an active central manager\n",
    "Alternate Central Manager %s will become an active Central Manager.", 40,
    "Central manager recovery took place", "Alternate central manager %s will return to stand-by state\n",
    "Alternate Central Manager %s will return to stand-by state",
    "Master::exit_CM_state - about to send CM_RETIRING to %s\n", 42,
    "Alternate central manager returned to stand-by state", "Switching central manager to %s\n", true,
    "QV001003", "The central_manager on machine %s is down.\n",
};

// Elected like the central manager, from a cluster list matched by host name. The nullptr among
// the texts holds the place of retire_error_log: exitRole tests it and then writes no error-log
// entry, only the trace line. Since host_list_timer is false, a change of this role leaves
// theScheddHostTimer alone. The numbers 50 and 52 pick the recovery and stand-by messages from
// catalog set 21.
const ManagerRole RESD_ROLE = {
    // the role's members
    &Master::resdr_list, &Master::resdr_count, &Master::MyRESDentry_index, &Master::ActiveRESDentry_index,
    &Master::RESD_state, &Master::time_of_RESD_state, &Master::RESD_heartbeat, &Master::RESD_timeout,
    &Master::resdrInterval, &Master::ResourceManager_runs_here, &Master::Last_known_RESD, resdTimer,
    // flags, slot, list, error-log code
    Master::PRIMARY_RESD, Master::ALTERNATE_RESD, Master::RESD, false, "RESOURCE_MGR_LIST", 3770926839u,
    // operations
    &Master::startResourceManager, &Master::stopResourceManager, &Master::send_resd_heartbeats,
    &Master::check_on_resd, &QvNetProcess::resdChange, write_resd_rec, remove_resd_rec,
    // texts
    "ResourceManager = %s\n", "Primary RESD machine is %s\n",
    "%s is an alternate RESD machine \n", "%s is unable to serve as alternate resource manager\n",
    "%s is unable to serve as alternate Resource Manager", "Machine is unable to serve as an alternate resource manager",
    "Adding machine %s to resdr_list\n",
    "The resource manager list names no machine; %s takes no part in the resource manager role.\n",
    "virtual void RESDRTimer::IntervalAction()", "Checking for resource manager heartbeat.\n",
    "NOT receiving heartbeat from resource manager %s\n",
    "Alternate resource manager %s will become an active resource manager\n",
    "Alternate Resource Manager %s will become an active Resource Manager.", 50,
    "Resource manager recovery took place", "Alternate resource manager %s will return to stand-by state\n",
    nullptr, "Master::exit_RESD_state - about to send RESD_RETIRING to %s\n", 52,
    "Alternate resource manager returned to stand-by state", "Switching resource manager to %s\n", false,
    "QV001004", "The resource manager on machine %s is down.\n",
};

// With region_list true, the election takes the names from this machine's region and compares
// machine records, so list_keyword is not read for this role. The first two texts are nearly alike
// but serve different hosts: primary_named is logged on each machine that finds a non-empty list,
// primary_here only on the one listed first. As for the resource manager, nullptr means no
// error-log entry on retiring.
const ManagerRole REGMGR_ROLE = {
    // the role's members
    &Master::regmgrr_list, &Master::regmgrr_count, &Master::MyRegMgrentry_index,
    &Master::ActiveRegMgrentry_index, &Master::RegMgr_state, &Master::time_of_RegMgr_state,
    &Master::RegMgr_heartbeat, &Master::RegMgr_timeout, &Master::regmgrrInterval, &Master::RegMgr_runs_here,
    &Master::Last_known_RegMgr, regmgrTimer, Master::PRIMARY_REGMGR, Master::ALTERNATE_REGMGR, Master::REGMGR,
    true, "REGION_MGR_LIST", 987100478u, &Master::startRegionalManager, &Master::stopRegionalManager,
    &Master::send_regmgr_heartbeats, &Master::check_on_regmgr, &QvNetProcess::regmgrChange, write_regmgr_rec,
    remove_regmgr_rec, "Primary region manager machine is %s\n",
    "Primary Region Manager machine is %s\n", "%s is an Alternate Region Manager machine \n",
    "%s is unable to serve as alternate region manager\n", "%s is unable to serve as alternate Region Manager",
    "Machine is unable to serve as an alternate region manager", "Adding machine %s to regmgrr_list\n",
    "The region manager list names no machine; %s takes no part in the region manager role.\n",
    "virtual void RegMgrRTimer::IntervalAction()", "Checking for heartbeat.\n",
    "NOT receiving heartbeat from region manager %s\n",
    "Alternate region manager %s will become an active region manager\n",
    "Alternate Region Manager %s will become an active Region Manager.", 49, "Region manager recovery took place",
    "Alternate region manager %s will return to stand-by state\n", nullptr,
    "Master::exit_RegMgr_state - about to send REGMGR_RETIRING to %s\n", 51,
    "Alternate region manager returned to stand-by state", "Switching region manager to %s\n", false,
    "QV001005", "The region manager on machine %s is down.\n",
};

// The manager role election, once for the three roles: a role's
// initialisation from the configuration, the check of the machine believed
// active, entering and leaving the active state, the take-over event, and
// the operations that record the current manager and collect the manager
// machines. What differs per role comes from its ManagerRole.
#include <errno.h>

#include <vector>

#include "DaemonProcess.h"
#include "ManagerRole.h"
#include "Master.h"
#include "RoleExchange.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "fwork/Machine.h"
#include "thread/Env.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"
#include "util/RASModule.h"
#include "util/RASMsg.h"
#include "util/ZUXErrorLog.h"

#ifndef QV_MASTER_VERSION
#define QV_MASTER_VERSION ""
#endif

namespace {

// Read from the current Env, so that a test which moves its own clock moves the heartbeat and
// state times with it.
time_t now() { return Env::current().wallSeconds(); }

void errorLog(unsigned code, const string& text) {
    ZUXErrorLog(code, __FILE__, __LINE__, QV_MASTER_VERSION, text.c_str());
}

// The names of the role's list as the configuration in force gives them,
// and (region manager) the region's name; false when this machine has no
// region.
bool configuredList(const ManagerRole& role, const string& me, std::vector<string>& names) {
    // Without a cluster the names stay empty and the result is still true: initRole then clears
    // the role. False is kept for a missing region, where initRole leaves the former list in
    // place.
    QvCluster* cluster = QvConfig::this_cluster;
    if (!role.region_list) {
        if (cluster != nullptr) names = cluster->list(role.list_keyword);
        return true;
    }
    Machine* mine = Machine::find_machine(me.c_str(), 1);
    QvMachine* machine = dynamic_cast<QvMachine*>(mine);
    string region_name = machine ? machine->getMyRegion() : string();
    // The region's name was copied out above, so the machine's reference can go before the region
    // is looked up. The region's own reference is held until its list has been copied.
    if (mine) mine->rel_ref("regmgrr_init");
    QvRegion* region = cluster != nullptr && !region_name.empty() ? cluster->getRegion(region_name) : nullptr;
    if (region == nullptr) {
        dprintfx(D_ALWAYS, "No region definition.\n");
        return false;
    }
    dprintfx(D_ALWAYS, "This machine is in region %s.\n", region_name.c_str());
    names = region->get_region_mgr_list();
    region->rel_ref("regmgrr_init");
    return true;
}

// For each listed name, whether it is this host: by name, or (region
// manager) by machine record, where a name that is no known machine is
// taken as not listed.
std::vector<bool> entriesOfThisHost(const ManagerRole& role, const string& me, const std::vector<string>& names) {
    std::vector<bool> mine(names.size(), false);
    // The reference to this host's record is held through the whole loop, because each listed
    // machine is compared with it by address.
    Machine* self = role.region_list ? Machine::find_machine(me.c_str(), 1) : nullptr;
    for (size_t i = 0; i < names.size(); i++) {
        if (!role.region_list) {
            mine[i] = Machine::nameCompare(names[i], me) == 0;
            continue;
        }
        Machine* machine = Machine::find_machine(names[i].c_str(), 1);
        if (machine == nullptr) {
            dprintfx(D_ALWAYS, "Region manager %s is not a known machine; it is taken as not listed.\n",
                     names[i].c_str());
            continue;
        }
        // Equal addresses mean the same machine record, so a listed name that differs from this
        // host's still matches if it leads to that record. When this host has no record, no entry
        // matches.
        mine[i] = self != nullptr && machine == self;
        machine->rel_ref("regmgrr_init");
    }
    if (self) self->rel_ref("regmgrr_init");
    return mine;
}

// The take-over event, naming the machine that fell silent.
void writeTakeOverEvent(const ManagerRole& role, const string& silent) {
    RASModule* module = RASModule::getDefRASModule();
    if (module == nullptr) return;
    if (module->isEnvEnabled()) {
        RASMsg msg(RAS_ERROR);
        msg.setEventId("%s", role.event_id);
        msg.setMsg(role.event_text, silent.c_str());
        msg.setSubject("%s", "Quivr_negotiator");
        msg.setNode("%s", silent.c_str());
        msg.setReporter("%s:%s", silent.c_str(), "Quivr_master");
        module->printVEMBMsg(&msg);
    }
    module->rel_ref();
}

}  // namespace

// The pointer and the count are reset together: loops and index checks go by the count, and must
// not reach the deleted entries.
void Master::freeRoleList(const ManagerRole& role) {
    delete[] (this->*role.list);
    this->*role.list = nullptr;
    this->*role.count = 0;
}

// Leaves the role's state at 0 (takes no part), 1 (stand-by) or 2 (active), and starts no daemon
// itself. With the list hostA, hostB, hostC, hostA gets state 2 and index 0, while hostB gets
// state 1 and index 1 if its daemon validates. Both believe entry 0 active. An unlisted host also
// has index 0, but state 0, so the index alone does not tell whether a host is listed.
void Master::initRole(const ManagerRole& role) {
    this->*role.state = 0;
    this->*role.active_index = 0;
    this->*role.my_index = 0;
    string me = myHostName();
    std::vector<string> names;
    // No region: the role stays out of use and the former list stays.
    if (!configuredList(role, me, names)) return;

    time_t start = now();
    this->*role.runs_here = 0;
    LogDir = QvConfig::this_cluster ? QvConfig::this_cluster->get_log_directory() : string();
    if (names.empty()) {
        // Nothing to elect: the role is not this machine's.
        (this->*role.last_known) = "";
        dprintfx(D_ALWAYS, role.empty_list, me.c_str());
        role.remove_rec(LogDir.c_str());
        if (this->*role.count > 0) freeRoleList(role);
        return;
    }
    this->*role.last_known = names[0];
    dprintfx(D_ALWAYS, role.primary_named, names[0].c_str());
    // Removes the record that changeLastKnown writes on a take-over: from here on the first listed
    // machine is believed to be the manager again.
    role.remove_rec(LogDir.c_str());

    std::vector<bool> mine = entriesOfThisHost(role, me, names);
    if (mine[0]) {
        MachineType |= role.primary_flag;
        this->*role.state = 2;
        this->*role.time_of_state = start;
        this->*role.runs_here = 1;
        dprintfx(D_FULLDEBUG, role.primary_here, names[0].c_str());
    } else {
        // Starts at 1, since entry 0 was ruled out above. One match is enough to make this machine
        // an alternate.
        for (size_t i = 1; i < names.size(); i++) {
            if (!mine[i]) continue;
            MachineType |= role.alternate_flag;
            dprintfx(D_FULLDEBUG, role.alternate_here, me.c_str());
            break;
        }
    }

    if (MachineType.load() & role.alternate_flag) {
        // The daemon must be able to run here before this machine may take
        // the role over.
        DaemonProcess* record = DaemonProcess::allocateDaemonProcess(role.slot);
        // This record serves the check alone and is released right after it. On a take-over,
        // startManagerDaemon fills the slot itself.
        record->get_ref("initRole");
        int rc = record->validate();
        record->rel_ref("initRole");
        if (rc < 0) {
            dprintfx(D_ALWAYS, role.unable_log, me.c_str());
            string text;
            dprintfToBuf(text, D_ALWAYS, role.unable_error_log, me.c_str());
            errorLog(role.error_log_code, text);
            mail_to_admin("Quiverstack Problem\n", role.unable_mail, 5);
            // The state is still 0 here, so without the flag the machine stays listed but does not
            // stand by.
            MachineType &= ~role.alternate_flag;
        } else {
            this->*role.state = 1;
            this->*role.time_of_state = start;
        }
    }

    if (this->*role.count > 0) freeRoleList(role);
    int count = (int)names.size();
    CM_ENTRY* list = new CM_ENTRY[count];
    for (int i = 0; i < count; i++) {
        list[i].name = names[i];
        list[i].state = 1;
        // Every entry starts as alive and just heard from, so each machine has a full timeout
        // before it can be called silent. With a 30-second timeout, none is marked before start +
        // 30.
        list[i].time_of_last_heartbeat = start;
        if (mine[i]) this->*role.my_index = i;
        dprintfx(D_FULLDEBUG, role.adding, names[i].c_str());
    }
    this->*role.list = list;
    this->*role.count = count;
}

// Called with the configuration lock held shared, and returns with it held shared again. In
// between it is released and taken for writing, and another thread may change the role meanwhile;
// the list and the indexes are therefore read only after the write lock is held.
void Master::checkRole(const ManagerRole& role, time_t Timeout) {
    const char* label = role.timer_function;
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigWrite(label);
    bool entered = false;
    string silent;
    CM_ENTRY* list = this->*role.list;
    int mine = this->*role.my_index;
    int active = this->*role.active_index;
    // Only machines listed ahead of this one are judged. Its own entry is never marked silent, so
    // the active machine does not take over from itself, and the first listed one judges nobody.
    for (int i = 0; i < mine && i < this->*role.count; i++)
        if (Timeout - list[i].time_of_last_heartbeat >= this->*role.timeout) list[i].state = 0;
    if (active >= 0 && active < this->*role.count && list[active].state == 0) {
        dprintfx(D_ALWAYS, role.not_receiving, list[active].name.c_str());
        // Only the next in line takes over; one further back just moves its belief on by one
        // entry. If hostA falls silent, hostB (index 1) enters at once, while hostC (index 2) sets
        // the active index to 1 and enters at a later check only if hostB is silent too.
        if (mine == active + 1) {
            // Copied before enterRole moves the active index, and needed after the write lock is
            // gone, when the list may be replaced.
            silent = list[active].name;
            enterRole(role);
            entered = true;
        } else {
            this->*role.active_index = active + 1;
        }
    }
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigRead(label);
    // Written after the write lock is given back, so that the event's output does not hold up
    // threads waiting for the configuration.
    if (entered) writeTakeOverEvent(role, silent);
}

// The active side of a role change, the counterpart of exitRole. checkRole calls it with the
// configuration lock held for writing, so the list and my_index stay put throughout.
void Master::enterRole(const ManagerRole& role) {
    string me = myHostName();
    dprintfx(D_ALWAYS, role.become_log, me.c_str());
    string text;
    dprintfToBuf(text, D_ALWAYS, role.become_error_log, me.c_str());
    errorLog(role.error_log_code, text);
    (this->*role.start_daemon)();
    changeLastKnown(role, me);
    // Makes this machine's own entry the active one. As checkRole judges only the entries before
    // it, later checks find the active entry alive.
    updateRoleEntry(role, this->*role.my_index);
    this->*role.interval = this->*role.heartbeat;
    // An active machine's timer runs at the heartbeat interval, a stand-by's at the timeout. The
    // members hold seconds and the timer takes milliseconds: a heartbeat of 10 becomes 10000.
    role.timer(*this).update_interval(this->*role.heartbeat * 1000);
    (this->*role.send_heartbeats)();
    this->*role.state = 2;
    this->*role.time_of_state = now();
    string subject, message;
    dprintfToBuf(subject, D_ALWAYS | D_CATALOG, 21, 32, "Quiverstack Problem\n");
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 21, role.recovery_number, "%s", role.recovery_text);
    mail_to_admin(subject.c_str(), message.c_str(), 20);
    if (role.host_list_timer) theScheddHostTimer.update_interval(5000);
}

// The index is the successor's place in the list. If it is out of range, nobody is told and the
// active index stays as it was, but this machine still stops its daemon and goes to stand-by.
void Master::exitRole(const ManagerRole& role, int index) {
    string me = myHostName();
    dprintfx(D_ALWAYS, role.retire_log, me.c_str());
    if (role.retire_error_log) {
        string text;
        dprintfToBuf(text, D_ALWAYS, role.retire_error_log, me.c_str());
        errorLog(role.error_log_code, text);
    }
    // The machine taking over hears of it first.
    if (index >= 0 && index < this->*role.count) {
        const string& successor = (this->*role.list)[index].name;
        dprintfx(D_FULLDEBUG, role.retiring_trace, successor.c_str());
        sendRoleRetiring(exchangeOf(role), index);
    }
    // State and active entry change before the daemon is stopped, because stopManagerDaemon waits
    // for the daemon to end and may take a while.
    this->*role.state = 1;
    this->*role.time_of_state = now();
    updateRoleEntry(role, index);
    (this->*role.stop_daemon)();
    this->*role.interval = this->*role.timeout;
    role.timer(*this).update_interval(this->*role.timeout * 1000);
    string subject, message;
    dprintfToBuf(subject, D_ALWAYS | D_CATALOG, 21, 41, "Quiverstack Information\n");
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 21, role.standby_number, "%s", role.standby_text);
    mail_to_admin(subject.c_str(), message.c_str(), 20);
    // An interval of 0 stops the timer that enterRole set to five seconds.
    if (role.host_list_timer) theScheddHostTimer.update_interval(0);
}

// Believes the machine at index active and restarts its silence count from now. An index outside
// the list is ignored, which also covers an empty list.
void Master::updateRoleEntry(const ManagerRole& role, int index) {
    if (index < 0 || index >= this->*role.count) return;
    this->*role.active_index = index;
    CM_ENTRY& entry = (this->*role.list)[index];
    entry.state = 1;
    entry.time_of_last_heartbeat = now();
}

// The framework and the member take the new name before the record file is written. A failed write
// is only logged, so the change of manager stands without the record. LogDir must have been set by
// initRole.
void Master::changeLastKnown(const ManagerRole& role, const string& name) {
    (this->*role.framework_change)(name);
    this->*role.last_known = name;
    dprintfx(D_ALWAYS, role.switching, name.c_str());
    if (role.write_rec(LogDir.c_str(), name.c_str()) != 0)
        dprintfx(D_ALWAYS, "Cannot record %s as the manager in %s, errno = %d.\n", name.c_str(), LogDir.c_str(),
                 errno);
}

// ---- the named role operations, each its role's ----

void Master::cmr_init() { initRole(CM_ROLE); }
void Master::resdr_init() { initRole(RESD_ROLE); }
void Master::regmgrr_init() { initRole(REGMGR_ROLE); }
void Master::free_cmr_list() { freeRoleList(CM_ROLE); }
void Master::free_resdr_list() { freeRoleList(RESD_ROLE); }
void Master::free_regmgrr_list() { freeRoleList(REGMGR_ROLE); }
void Master::check_on_cm(time_t Timeout) { checkRole(CM_ROLE, Timeout); }
void Master::check_on_resd(time_t Timeout) { checkRole(RESD_ROLE, Timeout); }
void Master::check_on_regmgr(time_t Timeout) { checkRole(REGMGR_ROLE, Timeout); }
void Master::enter_CM_state() { enterRole(CM_ROLE); }
void Master::enter_RESD_state() { enterRole(RESD_ROLE); }
void Master::enter_RegMgr_state() { enterRole(REGMGR_ROLE); }
void Master::exit_CM_state(int index) { exitRole(CM_ROLE, index); }
void Master::exit_RESD_state(int index) { exitRole(RESD_ROLE, index); }
void Master::exit_RegMgr_state(int index) { exitRole(REGMGR_ROLE, index); }
void Master::updateCMRentry(int index) { updateRoleEntry(CM_ROLE, index); }
void Master::updateRESDRentry(int index) { updateRoleEntry(RESD_ROLE, index); }
void Master::updateRegMgrRentry(int index) { updateRoleEntry(REGMGR_ROLE, index); }
void Master::changeLastKnownCM(string& central_manager) { changeLastKnown(CM_ROLE, central_manager); }
void Master::changeLastKnownRESD(string& resource_manager) { changeLastKnown(RESD_ROLE, resource_manager); }
void Master::changeLastKnownRegMgr(string& regional_manager) { changeLastKnown(REGMGR_ROLE, regional_manager); }

namespace {
// Appends to what the caller already has. A name that yields no QvMachine is skipped, so fewer
// machines than names may be added.
void appendMachines(const std::vector<string>& names, std::vector<QvMachine*>& mgr_nodes) {
    for (const string& name : names)
        if (QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str())))
            mgr_nodes.push_back(machine);
}
// Without a cluster the list is empty, and the callers then add nothing.
std::vector<string> clusterList(const char* keyword) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster ? cluster->list(keyword) : std::vector<string>();
}
}  // namespace

void Master::collectCMNodes(std::vector<QvMachine*>& mgr_nodes) {
    appendMachines(clusterList(CM_ROLE.list_keyword), mgr_nodes);
}
void Master::collectResdNodes(std::vector<QvMachine*>& mgr_nodes) {
    appendMachines(clusterList(RESD_ROLE.list_keyword), mgr_nodes);
}
void Master::collectRegMgrNodes(QvRegion* region, std::vector<QvMachine*>& mgr_nodes) {
    if (region != nullptr) appendMachines(region->get_region_mgr_list(), mgr_nodes);
}

// Keeps the lowest version reported. The value -1 means that none is known: as an argument it is
// ignored, and as the stored value it gives way to the first real one. Reports of 5, 3 and 4 leave
// 3.
void Master::oldestRESDVersion(int v) {
    if (v == -1) return;
    oldest_RESD_version_lock.p();
    if (oldest_RESD_version == -1 || oldest_RESD_version > v) oldest_RESD_version = v;
    oldest_RESD_version_lock.v();
}

int Master::oldestRESDVersion() {
    oldest_RESD_version_lock.pr();
    // Copied under the lock and returned after it, so the caller gets a snapshot that a later
    // report may lower. It is -1 while no version is known.
    int v = oldest_RESD_version;
    oldest_RESD_version_lock.v();
    return v;
}

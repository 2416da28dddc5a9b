// The masters' role exchange, once for the three roles: the sending of
// heartbeats, requests and retiring, and what a master does with each it
// receives and with its own daemons' time-out reports.
#include "RoleExchange.h"

#include "DaemonProcess.h"
#include "Master.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "thread/Env.h"
#include "thread/SemaphoreConfig.h"
#include "util/Dprintf.h"

namespace {

// Runs one set of role operations for three roles: each takes a RoleExchange whose role holds
// pointers to Master members, so this->*role.list or this->*role.state reads the fields of the
// chosen role, and the short wrappers at the end pick the exchange. Sending walks the role's list
// and queues one transaction per machine. Receiving a heartbeat or a retiring message first finds
// the sender in that list through roleEntryOf, and a stranger changes nothing. State 2 means this
// master is the active one, which decides whether a request is answered, a daemon recycled or a
// time-out mailed.
time_t now() { return Env::current().wallSeconds(); }

// The machine of a listed name; for the region manager with a reference,
// which release() gives back.
struct ListedMachine {
    // The machine may come out null for an unknown name, so callers test it before use.
    ListedMachine(const ManagerRole& role, const string& name)
        : referenced(role.region_list),
          machine(referenced ? Machine::find_machine(name.c_str(), 1) : Machine::get_machine(name.c_str())) {}
    ~ListedMachine() {
        if (referenced && machine) machine->rel_ref("ListedMachine");
    }
    // Null both when there is no machine and when the machine is of another class than QvMachine.
    QvMachine* qv() const { return dynamic_cast<QvMachine*>(machine); }
    // Must stay declared before machine, whose initializer reads it to choose the lookup.
    bool referenced;
    Machine* machine;
};

}  // namespace

// Gives the sender's index in the role's list, or -1. Plain lists are compared by name. The region
// list is compared by machine object, so two names that lead to the same Machine match.
int Master::roleEntryOf(const RoleExchange& exchange, const string& sender) {
    const ManagerRole& role = *exchange.role;
    CM_ENTRY* list = this->*role.list;
    int count = this->*role.count;
    if (!role.region_list) {
        for (int i = 0; i < count; i++)
            if (Machine::nameCompare(list[i].name, sender) == 0) return i;
        return -1;
    }
    Machine* from = Machine::find_machine(sender.c_str(), 1);
    if (from == nullptr) {
        dprintfx(D_ALWAYS, "%s is no known machine; it is taken as not listed.\n", sender.c_str());
        return -1;
    }
    int found = -1;
    // The loop stops through its condition rather than a break, so the reference of the matching
    // entry is given back too.
    for (int i = 0; i < count && found < 0; i++) {
        Machine* entry = Machine::find_machine(list[i].name.c_str(), 1);
        if (entry == nullptr) continue;
        if (entry == from) found = i;
        entry->rel_ref("roleEntryOf");
    }
    from->rel_ref("roleEntryOf");
    return found;
}

// ---- sending ----

void Master::sendRoleHeartbeats(const RoleExchange& exchange) {
    const ManagerRole& role = *exchange.role;
    // Only masters further down the list are told. With three entries and my_index 0, entries 1
    // and 2 get a heartbeat; with my_index 2, first is 3 and nothing is sent.
    int first = this->*role.my_index + 1;
    int count = this->*role.count;
    dprintfx(D_FULLDEBUG, "Queuing heartbeats to the %d masters listed after this one.\n",
             count > first ? count - first : 0);
    for (int i = first; i < count; i++) {
        ListedMachine target(role, (this->*role.list)[i].name);
        if (target.qv() == nullptr) continue;
        target.qv()->queueDgramMaster(exchange.heartbeat(target.machine));
    }
}

void Master::sendRoleRequests(const RoleExchange& exchange) {
    const ManagerRole& role = *exchange.role;
    int count = this->*role.count;
    dprintfx(D_FULLDEBUG, exchange.requests_count, count);
    // Starts at 0 and skips no index, so this master's own entry is asked as well.
    for (int i = 0; i < count; i++) {
        const string& name = (this->*role.list)[i].name;
        dprintfx(D_FULLDEBUG, exchange.request_to, name.c_str());
        ListedMachine target(role, name);
        if (target.machine == nullptr) continue;
        target.machine->queueStreamMaster(exchange.request(target.machine));
    }
}

void Master::sendRoleRetiring(const RoleExchange& exchange, int index) {
    const ManagerRole& role = *exchange.role;
    // An index outside the list, such as -1 or count, means there is nobody to tell.
    if (index < 0 || index >= this->*role.count) return;
    ListedMachine target(role, (this->*role.list)[index].name);
    if (target.machine == nullptr) return;
    target.machine->queueStreamMaster(exchange.retiring(target.machine));
    dprintfx(D_FULLDEBUG, "Retiring message queued to the master of %s.\n", target.machine->getName().c_str());
}

// ---- receiving ----

void Master::roleHeartbeat(const RoleExchange& exchange, const string& sender) {
    const ManagerRole& role = *exchange.role;
    const char* label = "Master::roleHeartbeat";
    // The caller must hold the configuration read lock. It is released before the write lock is
    // taken, so the configuration can change in between; the sender is therefore looked up only
    // afterwards, and the index fits the list being written.
    SemaphoreConfig::unlockConfig(label);
    SemaphoreConfig::lockConfigWrite(label);
    time_t at = now();
    dprintfx(D_FULLDEBUG, "Received heartbeat from machine = %s\n", sender.c_str());
    int index = roleEntryOf(exchange, sender);
    if (index >= 0) {
        CM_ENTRY& entry = (this->*role.list)[index];
        // Kept before the overwrite, since the old state decides whether a notice follows. The
        // entry is already marked alive when roleNotify runs, still under the write lock.
        int was = entry.state;
        entry.state = 1;
        entry.time_of_last_heartbeat = at;
        // A machine a check had marked silent speaks again: it is taken
        // as a notice of itself.
        if (was != 1) roleNotify(exchange, sender);
    } else {
        dprintfx(D_FULLDEBUG, "%s is not on the list of the role; its heartbeat changes nothing.\n",
                 sender.c_str());
    }
    SemaphoreConfig::unlockConfig(label);
    // Hands the caller back the kind of lock it came with; both branches above reach this point.
    SemaphoreConfig::lockConfigRead(label);
}

void Master::roleRequest(const RoleExchange& exchange, const string& sender) {
    // Only the active master answers, with a notice of the current manager.
    const ManagerRole& role = *exchange.role;
    // A stand-by master stays silent, so the asker is not given a second, possibly outdated name.
    if (this->*role.state != 2) return;
    QvMachine* asking = dynamic_cast<QvMachine*>(Machine::get_machine(sender.c_str()));
    if (asking == nullptr) return;
    asking->queueStreamMaster(exchange.answer(this->*role.last_known));
}

void Master::roleRetiring(const RoleExchange& exchange, const string& sender) {
    const ManagerRole& role = *exchange.role;
    dprintfx(D_FULLDEBUG, exchange.retiring_got, sender.c_str());
    // Only a master of the role may have this one's daemon recycled.
    if (roleEntryOf(exchange, sender) < 0) {
        dprintfx(D_ALWAYS, "A retiring message from %s, which is not on the list of the role, is ignored.\n",
                 sender.c_str());
        return;
    }
    // A master that took the role only just now keeps its daemon. With a heartbeat interval of 2
    // seconds, a message 2 seconds after the state change is ignored and one after 3 seconds is
    // acted on.
    if (this->*role.state != 2 || now() - this->*role.time_of_state <= this->*role.heartbeat) return;
    // Without this text only the log line is left out; the daemon is stopped and started either
    // way.
    if (exchange.recycling) {
        daemon_list_lock.pr();
        DaemonProcess* record = daemon_processes[role.slot];
        // The name is copied under the lock so that the record is not touched after it is
        // released. An empty slot gives an empty name.
        string program = record ? record->executable() : string();
        daemon_list_lock.v();
        dprintfx(D_ALWAYS, exchange.recycling, program.c_str(), sender.c_str());
    }
    (this->*role.stop_daemon)();
    (this->*role.start_daemon)();
}

void Master::roleTimeout(const RoleExchange& exchange, const string& manager) {
    const ManagerRole& role = *exchange.role;
    dprintfx(D_FULLDEBUG, exchange.timeout_got, manager.c_str());
    const string& current = this->*role.last_known;
    // An exact comparison, unlike the name lookup in roleEntryOf: a different spelling of the
    // current manager counts as stale.
    if (strcmp(manager.c_str(), current.c_str()) != 0) {
        // The daemon is using a stale manager: it is told the current one.
        dprintfx(D_FULLDEBUG, exchange.stale, manager.c_str(), current.c_str());
        (this->*exchange.local_notices)();
        return;
    }
    // On stand-by this master cannot judge the manager itself, so it asks the listed masters; the
    // active one answers with its last known manager.
    if (this->*role.state != 2) {
        sendRoleRequests(exchange);
        return;
    }
    dprintfx(D_FULLDEBUG, "%s", exchange.active);
    daemon_list_lock.pr();
    // Only whether the slot is filled is needed, so the lock is dropped before anything is queued
    // or mailed.
    bool running = daemon_processes[role.slot] != nullptr;
    daemon_list_lock.v();
    if (!running) {
        sendRoleRequests(exchange);
        return;
    }
    // This master is active and has a daemon in the slot, yet a time-out was reported. Nothing is
    // restarted here; the administrators are mailed and the same text is logged.
    string subject, message;
    dprintfToBuf(subject, D_ALWAYS | D_CATALOG, 21, 32, "Quiverstack Problem\n");
    dprintfToBuf(message, D_ALWAYS, exchange.mail_text, myHostName().c_str());
    mail_to_admin(subject.c_str(), message.c_str(), 0);
    dprintfx(D_ALWAYS, "%s", message.c_str());
}

// ---- the named operations, each its role's ----

void Master::send_cm_heartbeats() { sendRoleHeartbeats(CM_EXCHANGE); }
void Master::send_resd_heartbeats() { sendRoleHeartbeats(RESD_EXCHANGE); }
void Master::send_regmgr_heartbeats() { sendRoleHeartbeats(REGMGR_EXCHANGE); }
void Master::send_CM_requests() { sendRoleRequests(CM_EXCHANGE); }
void Master::send_RESD_requests() { sendRoleRequests(RESD_EXCHANGE); }
void Master::send_RegMgr_requests() { sendRoleRequests(REGMGR_EXCHANGE); }
void Master::cm_heartbeat(string& CM) { roleHeartbeat(CM_EXCHANGE, CM); }
void Master::resd_heartbeat(string& RESD) { roleHeartbeat(RESD_EXCHANGE, RESD); }
void Master::regmgr_heartbeat(string& RegMgr) { roleHeartbeat(REGMGR_EXCHANGE, RegMgr); }
// The name becomes a string for the call, so it must not be null; the same holds for the other
// wrappers that take a char pointer.
void Master::cm_request(char* machinename) { roleRequest(CM_EXCHANGE, machinename); }
void Master::resd_request(char* machinename) { roleRequest(RESD_EXCHANGE, machinename); }
void Master::regmgr_request(char* machinename) { roleRequest(REGMGR_EXCHANGE, machinename); }
void Master::cm_retiring(char* altCM) { roleRetiring(CM_EXCHANGE, altCM); }
void Master::resd_retiring(char* altRESD) { roleRetiring(RESD_EXCHANGE, altRESD); }
void Master::regmgr_retiring(char* altRegMgr) { roleRetiring(REGMGR_EXCHANGE, altRegMgr); }
void Master::cm_timeout(string CM) { roleTimeout(CM_EXCHANGE, CM); }
void Master::resd_timeout(string RESD) { roleTimeout(RESD_EXCHANGE, RESD); }
void Master::regmgr_timeout(string regmgr) { roleTimeout(REGMGR_EXCHANGE, regmgr); }

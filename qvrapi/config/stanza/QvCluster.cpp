/*
 * Answers questions about the cluster from its keywords and stanzas, and keeps machine totals and
 * switches that change at run time. Lookups that need a stanza only for an answer release it
 * before they return; those that return the stanza leave its reference to the caller.
 * consolidate_machine_info walks the machines, has addDaemonCounts tally the daemons of each
 * current one, and fills parallel lists that unavailableMachines later joins into records. The
 * topology, energy and savelogs values are guarded by runtime_mtx, which is not held while data is
 * routed to a stream.
 */
#include "config/QvCluster.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <cstring>
#include <strings.h>

#include "config/QvMCluster.h"
#include "fwork/NetStream.h"
#include "fwork/Vector.h"
#include "job/QvCoEfficients.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

namespace {

// Read and write for owner and group, nothing for others.
const int DEFAULT_HISTORY_MODE = 0660;

// An octal mode of three or four digits within 0666; -1 otherwise.
int historyMode(const char* text) {
    size_t length = strlen(text);
    if (length < 3 || length > 4) return -1;
    int mode = 0;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '7') return -1;
        // For "640" the mode goes 6, 52, 416, which is octal 0640.
        mode = mode * 8 + (*c - '0');
    }
    // Execute and special bits are refused: 0755 leaves 0111 outside the mask and gives -1.
    return (mode & ~0666) == 0 ? mode : -1;
}

}  // namespace

// An unset keyword gives the default silently; a malformed one gives it with a log line, so a
// typing error never stops the caller.
int QvCluster::CheckSetHistoryPermission() const {
    string setting = text("HISTORY_PERMISSION");
    if (setting.empty()) return DEFAULT_HISTORY_MODE;
    int mode = historyMode(setting.c_str());
    if (mode >= 0) return mode;
    dprintfx(D_ALWAYS,
             "HISTORY_PERMISSION = %s is not an octal mode of three or four digits within 0666; "
             "the history files get %03o.\n",
             setting.c_str(), DEFAULT_HISTORY_MODE);
    return DEFAULT_HISTORY_MODE;
}

// Any value other than AF_INET6, an unset one included, selects AF_INET.
int QvCluster::internalDaemonSocketFamily() const {
    return strcasecmpx(text("INTERNAL_DAEMON_SOCKET_FAMILY").c_str(), "AF_INET6") == 0 ? AF_INET6 : AF_INET;
}

// An unset level and an unknown one both give PMPT_SUP_NOT_SET, so a caller cannot tell them
// apart.
QvCluster::PmptSupType QvCluster::preemptionSupport() const {
    string level = text("PREEMPTION_SUPPORT");
    if (strcasecmpx(level.c_str(), "NONE") == 0) return PMPT_SUP_NONE;
    if (strcasecmpx(level.c_str(), "FULL") == 0) return PMPT_SUP_FULL;
    if (strcasecmpx(level.c_str(), "NO_ADAPTER") == 0) return PMPT_SUP_NO_ADAPTER;
    return PMPT_SUP_NOT_SET;
}

std::vector<string> QvCluster::get_machine_list() const {
    std::vector<string> names;
    for (const string& name : QvConfig::stanza_names(QV_MachineType))
        if (strcmpx(name.c_str(), QV_DEFAULT_STANZA) != 0) names.push_back(name);
    return names;
}

std::vector<string> QvCluster::get_region_list() const {
    std::vector<string> names;
    for (const string& name : QvConfig::stanza_names(QV_RegionType))
        if (strcmpx(name.c_str(), QV_DEFAULT_STANZA) != 0) names.push_back(name);
    return names;
}

// Returns the port in host byte order. A socket_type of 1 means tcp, any other value udp. A null
// or empty name, a failed lookup and an unknown service all give -1.
int QvCluster::getServicePort(const char* service, int socket_type) {
    if (service == nullptr || *service == '\0') return -1;
    struct servent entry;
    struct servent* found = nullptr;
    char buffer[1024];
    // A service that does not exist can come back as return code 0 with a null result, so both are
    // tested.
    if (getservbyname_r(service, socket_type == 1 ? "tcp" : "udp", &entry, buffer, sizeof(buffer),
                        &found) != 0 ||
        found == nullptr)
        return -1;
    return ntohs((unsigned short)found->s_port);
}

// The caller has to release the region it gets, as checkRegionManager does, and must expect null.
QvRegion* QvCluster::getRegion(const string& region) const {
    return static_cast<QvRegion*>(QvConfig::find_stanza(region.c_str(), QV_RegionType));
}

bool QvCluster::checkRegionManager(const string& region, const string& host) const {
    QvRegion* r = getRegion(region);
    if (r == nullptr) return false;
    std::vector<string> managers = r->get_region_mgr_list();
    // The manager names are already copied, so the region can go before they are compared.
    r->rel_ref(__PRETTY_FUNCTION__);
    for (const string& m : managers)
        if (strcmpx(m.c_str(), host.c_str()) == 0) return true;
    return false;
}

// The key element serves only the lookup and is given back here. The multicluster found goes out
// with its reference, which the caller releases as isScaleAcrossMain does.
QvMCluster* QvCluster::getMCluster() const {
    string own = text("CLUSTER_NAME");
    if (own.empty()) return nullptr;
    Element* key = Element::allocate_string(own);
    QvMCluster* found = QvMCluster::locate(*key);
    key->deallocate();
    return found;
}

bool QvCluster::isScaleAcrossMain() const {
    QvMCluster* own = getMCluster();
    if (own == nullptr) return false;
    // The flag is read before the release, since the object may be gone afterwards.
    bool main = own->flagIsSet(QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN);
    own->rel_ref(__PRETTY_FUNCTION__);
    return main;
}

// These macros are the input of the header included below, so they have to be defined before it.
#define QV_FIELDS_CLASS QvCluster
#define QV_FIELDS_BASE &QvStanza::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QvClusterFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// A start daemon in one of these states takes no work.
bool startdUnavailable(const string& state) {
    for (const char* out : {"Down", "Drain", "Drained", "Draining", "Flush", "Suspend"})
        if (strcasecmp(state.c_str(), out) == 0) return true;
    return false;
}

const int SCHEDD_AVAILABLE = 0;
const int SCHEDD_DOWN = 7;

}  // namespace

// Rebuilds all totals and lists from nothing on each call. With a null heard_from no machine
// counts as heard from, so every configured name ends up in absent_machines.
void QvCluster::consolidate_machine_info(bool (*heard_from)(Machine*)) {
    const char* label = "void QvCluster::consolidate_machine_info(bool (*)(Machine*))";
    int machines = 0, heard = 0, cpus = 0;
    long memory = 0;
    std::set<string> heard_names;
    machine_names.clear();
    absent_machines.clear();
    schedd_total = schedd_avail = job_steps_in_queue = 0;
    startd_total = startd_avail = tasks_running = 0;
    unavailable_names.clear();
    unavailable_schedd_runs.clear();
    unavailable_startd_runs.clear();
    unavailable_schedd_states.clear();
    unavailable_startd_states.clear();
    unavailable_running_jobs.clear();
    // Emptying the joined records makes unavailableMachines build them again from the new lists.
    unavailable_records = MachineList();
    // The read lock keeps the machine path steady under the cursor. Each machine's own shared lock
    // is taken inside it, so code that needs both should keep that order.
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor)) {
        QvMachine* machine = dynamic_cast<QvMachine*>(m);
        if (machine == nullptr) continue;
        machine->shareLockMachine(label);
        // A machine that is not current adds to no total.
        if (machine->isCurrent()) {
            machines++;
            cpus += machine->get_cpus();
            memory += machine->get_real_memory();
            bool heard_now = heard_from != nullptr && heard_from(machine);
            if (heard_now) {
                heard++;
                heard_names.insert(machine->getName());
            }
            addDaemonCounts(*machine, heard_now);
        }
        machine->unlockMachine(label);
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
    for (const string& name : get_machine_list()) {
        machine_names.insert(name);
        if (heard_names.count(name) == 0) absent_machines.insert(name);
    }
    machine_total = machines;
    machines_heard_from = heard;
    cpu_total = cpus;
    real_memory_total = memory;
}

// A start daemon counts where the configuration runs one; a job-queue
// daemon where one reported. Only machines heard from are up or
// unavailable.
void QvCluster::addDaemonCounts(QvMachine& machine, bool heard) {
    int schedd_runs = machine.get_schedd_runs_here() ? 1 : 0;
    int startd_runs = machine.settings().boolean("STARTD_RUNS_HERE") ? 1 : 0;
    if (startd_runs) startd_total++;
    if (!heard) return;
    bool schedd_out = false, startd_out = false;
    if (schedd_runs) {
        schedd_total++;
        if (machine.schedd_state != SCHEDD_DOWN) {
            schedd_avail++;
            job_steps_in_queue += machine.schedd_total_jobs;
        }
        // The two tests differ: a state that is neither 0 nor 7 counts as available above and is
        // still listed as unavailable here.
        schedd_out = machine.schedd_state != SCHEDD_AVAILABLE;
    }
    if (startd_runs) {
        // Only Down keeps a start daemon out of the available count. One that is Draining still
        // counts, with its running tasks, and is also listed as unavailable.
        if (strcasecmp(machine.get_startd_state().c_str(), "Down") != 0) {
            startd_avail++;
            tasks_running += machine.get_startd_running();
        }
        startd_out = startdUnavailable(machine.get_startd_state());
    }
    if (!schedd_out && !startd_out) return;
    // The six lists grow together, so index i means the same machine in each. A new list must be
    // filled here and cleared in consolidate_machine_info.
    unavailable_names.insert(machine.getName());
    unavailable_schedd_runs.insert(schedd_runs);
    unavailable_startd_runs.insert(startd_runs);
    unavailable_schedd_states.insert(machine.schedd_state);
    unavailable_startd_states.insert(machine.get_startd_state());
    unavailable_running_jobs.insert(machine.get_startd_running());
}

// Joins the lists on first use and keeps the result. The reference is to a member that the next
// consolidate_machine_info empties, so it should not be held across that call.
QvCluster::MachineList& QvCluster::unavailableMachines() {
    if (unavailable_records.records.empty()) {
        int n = unavailable_names.size();
        for (int i = 0; i < n; i++) {
            MachineRecord r;
            r.name = unavailable_names[i];
            r.schedd_runs_here = i < unavailable_schedd_runs.size() ? unavailable_schedd_runs[i] : 0;
            r.startd_runs_here = i < unavailable_startd_runs.size() ? unavailable_startd_runs[i] : 0;
            r.schedd_state = i < unavailable_schedd_states.size() ? unavailable_schedd_states[i] : 0;
            r.startd_state = i < unavailable_startd_states.size() ? unavailable_startd_states[i] : string();
            r.running_jobs = i < unavailable_running_jobs.size() ? unavailable_running_jobs[i] : 0;
            unavailable_records.records.push_back(r);
        }
    }
    return unavailable_records;
}

int QvCluster::getTopologyScheduling() const {
    MutexLock hold(runtime_mtx);
    return topology_scheduling;
}

void QvCluster::setTopologyScheduling(int on) {
    MutexLock hold(runtime_mtx);
    topology_scheduling = on;
}

int QvCluster::energyAwareEnabled() const {
    MutexLock hold(runtime_mtx);
    return energy_aware;
}

void QvCluster::setEnergyAwareEnabled(int on) {
    MutexLock hold(runtime_mtx);
    energy_aware = on;
}

// The shared pointer keeps a reader's table alive even when set_energy_coeffs installs a new one
// meanwhile.
std::shared_ptr<const QvCoEfficients> QvCluster::energyCoefficients() const {
    MutexLock hold(runtime_mtx);
    return energy_coefficients;
}

// The table is filled before the lock is taken and then replaced as a whole, so readers never see
// it half built. Rows of the wrong size are logged and left out.
void QvCluster::set_energy_coeffs(Vector<datum>& rows) {
    std::shared_ptr<QvCoEfficients> made = std::make_shared<QvCoEfficients>();
    for (int i = 0; i < rows.size(); i++) {
        datum& row = rows[i];
        if (row.dptr == nullptr || row.dsize != 7 * (int)sizeof(double)) {
            dprintfx(D_ALWAYS, "%s: coefficient row %d has %d bytes, not 7 doubles; skipped.\n", __PRETTY_FUNCTION__, i,
                     (int)row.dsize);
            continue;
        }
        double v[7];
        // Copying avoids reading doubles straight from bytes that may not be aligned for them.
        memcpy(v, row.dptr, sizeof v);
        made->append((int)v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }
    MutexLock hold(runtime_mtx);
    energy_coefficients = made;
}

int QvCluster::route_energy_coeffs(NetStream& stream) const {
    int on = 0;
    std::shared_ptr<const QvCoEfficients> coefficients;
    {
        // Switch and table are taken under one lock so that they belong together; routing follows
        // after its release, so a slow stream blocks nobody.
        MutexLock hold(runtime_mtx);
        on = energy_aware;
        coefficients = energy_coefficients;
    }
    QvCoEfficients none;
    // Without coefficients an empty table is still routed, so the other side finds the same
    // sequence of items.
    QvCoEfficients copy = coefficients ? *coefficients : none;
    return stream.route(on) && copy.route(stream);
}

int QvCluster::savelogsEnabled() const {
    {
        MutexLock hold(runtime_mtx);
        // A negative switch means that setSavelogsEnabled has not decided; the configured savelogs
        // value then does.
        if (savelogs_switch >= 0) return savelogs_switch;
    }
    return get_savelogs().empty() ? 0 : 1;
}

void QvCluster::setSavelogsEnabled(int on) {
    MutexLock hold(runtime_mtx);
    savelogs_switch = on ? 1 : 0;
}

void QvCluster::carryRunTimeValues(const QvCluster& from) {
    if (&from == this) return;
    int topology = from.getTopologyScheduling();
    setTopologyScheduling(topology);
    int energy = from.energyAwareEnabled();
    std::shared_ptr<const QvCoEfficients> coefficients = from.energyCoefficients();
    // The other cluster's values were read under its own lock, already released, so the two
    // mutexes are never held together and opposite copies cannot deadlock. The savelogs switch is
    // not carried over.
    MutexLock hold(runtime_mtx);
    energy_aware = energy;
    energy_coefficients = coefficients;
}

int QvCluster::enforcesResource(const char* resource) const {
    for (const string& named : list("ENFORCE_RESOURCE_USAGE"))
        if (strcasecmp(named.c_str(), resource) == 0) return 1;
    return 0;
}

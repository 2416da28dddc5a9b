#include "config/QvCluster.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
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

const int DEFAULT_HISTORY_MODE = 0660;

// An octal mode of three or four digits within 0666; -1 otherwise.
int historyMode(const char* text) {
    size_t length = strlen(text);
    if (length < 3 || length > 4) return -1;
    int mode = 0;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '7') return -1;
        mode = mode * 8 + (*c - '0');
    }
    return (mode & ~0666) == 0 ? mode : -1;
}

}  // namespace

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

int QvCluster::internalDaemonSocketFamily() const {
    return strcasecmpx(text("INTERNAL_DAEMON_SOCKET_FAMILY").c_str(), "AF_INET6") == 0 ? AF_INET6 : AF_INET;
}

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

int QvCluster::getServicePort(const char* service, int socket_type) {
    if (service == nullptr || *service == '\0') return -1;
    struct servent entry;
    struct servent* found = nullptr;
    char buffer[1024];
    if (getservbyname_r(service, socket_type == 1 ? "tcp" : "udp", &entry, buffer, sizeof(buffer),
                        &found) != 0 ||
        found == nullptr)
        return -1;
    return ntohs((unsigned short)found->s_port);
}

QvRegion* QvCluster::getRegion(const string& region) const {
    return static_cast<QvRegion*>(QvConfig::find_stanza(region.c_str(), QV_RegionType));
}

bool QvCluster::checkRegionManager(const string& region, const string& host) const {
    QvRegion* r = getRegion(region);
    if (r == nullptr) return false;
    std::vector<string> managers = r->get_region_mgr_list();
    r->rel_ref(__PRETTY_FUNCTION__);
    for (const string& m : managers)
        if (strcmpx(m.c_str(), host.c_str()) == 0) return true;
    return false;
}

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
    bool main = own->flagIsSet(QvMCluster::MCLUSTER_FLAG_SCALE_ACROSS_MAIN);
    own->rel_ref(__PRETTY_FUNCTION__);
    return main;
}

#define QV_FIELDS_CLASS QvCluster
#define QV_FIELDS_BASE &QvStanza::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/QvClusterFields.h"
#include "sdo/FieldTableDefinition.h"

void QvCluster::consolidate_machine_info(bool (*heard_from)(Machine*)) {
    const char* label = "void QvCluster::consolidate_machine_info(bool (*)(Machine*))";
    int machines = 0, heard = 0, cpus = 0;
    long memory = 0;
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor)) {
        QvMachine* machine = dynamic_cast<QvMachine*>(m);
        if (machine == nullptr) continue;
        machine->shareLockMachine(label);
        if (machine->isCurrent()) {
            machines++;
            cpus += machine->get_cpus();
            memory += machine->get_real_memory();
            if (heard_from != nullptr && heard_from(machine)) heard++;
        }
        machine->unlockMachine(label);
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
    machine_total = machines;
    machines_heard_from = heard;
    cpu_total = cpus;
    real_memory_total = memory;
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

std::shared_ptr<const QvCoEfficients> QvCluster::energyCoefficients() const {
    MutexLock hold(runtime_mtx);
    return energy_coefficients;
}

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
        MutexLock hold(runtime_mtx);
        on = energy_aware;
        coefficients = energy_coefficients;
    }
    QvCoEfficients none;
    QvCoEfficients copy = coefficients ? *coefficients : none;
    return stream.route(on) && copy.route(stream);
}

void QvCluster::carryRunTimeValues(const QvCluster& from) {
    if (&from == this) return;
    int topology = from.getTopologyScheduling();
    setTopologyScheduling(topology);
    int energy = from.energyAwareEnabled();
    std::shared_ptr<const QvCoEfficients> coefficients = from.energyCoefficients();
    MutexLock hold(runtime_mtx);
    energy_aware = energy;
    energy_coefficients = coefficients;
}

int QvCluster::enforcesResource(const char* resource) const {
    for (const string& named : list("ENFORCE_RESOURCE_USAGE"))
        if (strcasecmp(named.c_str(), resource) == 0) return 1;
    return 0;
}

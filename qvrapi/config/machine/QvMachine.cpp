/*
 * Keeps one machine's configured and reported state and carries transactions to the daemons on it.
 * Settings arrive from a stanza through init and peers' reports through decode; the field setters
 * and decode's general path both name the altered field to changed(id). Outgoing transactions
 * either use queues the machine holds itself, created once under queue_lock, or go through
 * Machine::queueTransaction with a port looked up at every call. Separate locks have separate
 * duties: machine_lock is for callers working on the whole machine, coding_lock for encode and
 * decode, instance_lock for the group instance pointer.
 */
#include "config/QvMachine.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "config/QvMachineGroup.h"
#include "config/QvMachineGroupInstance.h"
#include "config/Configuration.h"
#include "config/QvStanza.h"
#include "config/StanzaKind.h"
#include "config/StanzaTree.h"
#include "fwork/HostMap.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvSocket.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/SslSecurity.h"
#include "thread/LockTrace.h"
#include "thread/MonotonicTime.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/ReplaceCounted.h"
#include "util/TextFunctions.h"

#define QV_FIELDS_CLASS QvMachine
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/MachineFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// Used as they stand when there is no QvNetProcess object; otherwise handed to the configuration
// lookup as the fallback for the keyword.
const int DEFAULT_SCHEDD_STREAM_PORT = 9605;
const int DEFAULT_SSL_PORT = 9607;
const int DEFAULT_STARTD_STREAM_PORT = 9611;
const int DEFAULT_MASTER_DGRAM_PORT = 9617;

// The heartbeat traces are written only while full debugging is on.
bool fullDebugOn() {
    // getDefPrinter gives a reference that must be returned, so the flags are read into a local
    // before rel_ref: the printer may be gone after it.
    Printer* printer = Printer::getDefPrinter();
    if (printer == nullptr) return false;
    bool on = (printer->getFlags() & D_FULLDEBUG) != 0;
    printer->rel_ref();
    return on;
}

// Stores `value` into `field` and marks `id` when they differ.
template <class T>
bool storeChanged(T& field, const T& value) {
    // Both arguments must give the same T, so a setter's parameter type has to match its member's:
    // a long member set from an int parameter would not compile.
    if (field == value) return false;
    field = value;
    return true;
}

// Chosen over the template for strings, so that they are compared as text by strcmpx.
bool storeChanged(string& field, const string& value) {
    if (strcmpx(field.c_str(), value.c_str()) == 0) return false;
    field = value;
    return true;
}

}  // namespace

QvMachine::QvMachine()
    : change_bits(QV_QvMachineORIGIN, QV_VarMachineMcmList),
      machine_lock(1, 0, Semaphore::SEM_DEFAULT) {
    heartbeat_status = HB_UNKNOWN;
    // -1: no place in the topology until a stanza or a report gives one.
    super_node = super_segment = shuffle_exchange_segment = sector = -1;
    smt_state = SMT_NOT_SUPPORTED;
}

QvMachine::~QvMachine() {
    // The queue goes once its sender has stopped; what it still holds is released.
    if (master_starter_queue != nullptr) master_starter_queue->deleteQueue();
    // The pointer stays null until the first queueMClusterSchedd call, so a machine that never
    // sent this way has nothing to delete.
    if (mcluster_schedd_queue != nullptr) mcluster_schedd_queue->deleteQueue();
    if (group_instance != nullptr) group_instance->rel_ref(__PRETTY_FUNCTION__);
}

// Returns null or an instance with one more reference, which the caller must release. The
// reference is taken while instance_lock is held; otherwise a concurrent replacement could release
// the last one between the read and get_ref.
QvMachineGroupInstance* QvMachine::get_machine_group_instance() {
    MutexLock hold(instance_lock);
    if (group_instance != nullptr) group_instance->get_ref(__PRETTY_FUNCTION__);
    return group_instance;
}

// The lock goes along with the pointer so that the swap and the getter's read exclude each other.
void QvMachine::set_machine_group_instance(QvMachineGroupInstance* instance) {
    replaceCounted(instance_lock, group_instance, instance, __PRETTY_FUNCTION__);
}

// Only the first call has an effect: after a call with port 9000, one with 9001 keeps the queue on
// 9000.
void QvMachine::initMasterStarter(int port) {
    queue_lock.lock();
    if (master_starter_queue == nullptr) {
        MachineQueue* queue = new MachineStreamQueue("Master_Starter", port, AfInet);
        queue->setMachine(this);
        queue->initQueue();
        // Stored only after setMachine and initQueue, still under the lock, so masterStarterQueue
        // cannot hand out a queue that is half set up.
        master_starter_queue = queue;
    }
    queue_lock.unlock();
}

// The lock covers just the read of the pointer, so enQueue runs without queue_lock. Once set, the
// pointer is not replaced before the destructor.
MachineQueue* QvMachine::masterStarterQueue() {
    queue_lock.lock();
    MachineQueue* queue = master_starter_queue;
    queue_lock.unlock();
    return queue;
}

int QvMachine::queueMasterStarter(OutboundTransAction* t) {
    if (t == nullptr) return 0;
    MachineQueue* queue = masterStarterQueue();
    if (queue != nullptr) return queue->enQueue(t, this);
    // The queue owns what it is given: with no queue the transaction is dropped here.
    const char* label = "int QvMachine::queueMasterStarter(OutboundTransAction*)";
    // Taking and releasing one reference lets the count itself decide: a transaction nobody else
    // holds is freed, one held elsewhere lives on.
    t->get_ref(label);
    t->rel_ref(label);
    return 0;
}

// The service name plays no part; the port and the socket type select the queue.
int QvMachine::deleteQueue(const char*, int port, SocketType type) {
    return queues().deleteQueue(port, type);
}

// Tells whether some address of the machine accepts a TCP connection on the port: 0 at the first
// that does, -1 if none does, the port is not positive or the type is not a stream. No data is
// exchanged.
int QvMachine::attemptConnection(const char* service, int port, SocketType type) {
    const char* peer = service ? service : "";
    if (port <= 0 || type != SockStream) return -1;
    get_addr_info();
    std::vector<HostAddress> found = addresses();
    // One deadline is shared by all addresses, so a host with many dead ones takes no longer than
    // a host with one. With a budget of 3000 ms, a first address failing after 2000 leaves 1000
    // for the second.
    timespec deadline = plusMs(monotonicNow(), CONNECTION_PROBE_MS);
    // This is what the trace reports when the list is empty or holds neither IPv4 nor IPv6
    // addresses, as no later step then sets an error.
    int last_errno = EHOSTUNREACH;
    for (size_t i = 0; i < found.size(); i++) {
        long left = msUntil(deadline);
        if (left <= 0) {
            last_errno = ETIMEDOUT;
            break;
        }
        struct sockaddr_storage at = found[i].address;
        // The port sits in a different field for each family and must be in network byte order:
        // 9605 is 0x2585 and goes out as the bytes 25 85.
        if (at.ss_family == AF_INET) reinterpret_cast<struct sockaddr_in*>(&at)->sin_port = htons(port);
        else if (at.ss_family == AF_INET6) reinterpret_cast<struct sockaddr_in6*>(&at)->sin6_port = htons(port);
        else continue;
        // A new socket for each address, since the family may differ and a stream socket whose
        // connect failed cannot portably be used again.
        QvSocket probe(at.ss_family, SOCK_STREAM);
        if (!probe.ok()) {
            last_errno = errno;
            continue;
        }
        if (probe.connectWithin(reinterpret_cast<struct sockaddr*>(&at), found[i].length, (int)left) == 0)
            return 0;
        // Saved at once: closing the probe or a later attempt may overwrite errno.
        last_errno = errno;
    }
    dprintfx(D_FULLDEBUG, "%s: Cannot connect to %s on %s port %d: %s.\n", __PRETTY_FUNCTION__, peer,
             getName().c_str(), port, strerror(last_errno));
    return -1;
}

// One step of the machine lock's protocol: the D_LOCK line `text` (the
// caller and the machine name), and the record under D_LOCKLOG.
void QvMachine::traceMachineLock(const char* text, LockState state, int kind, const char* caller) {
    // The text is itself the format, so it must hold exactly two %s, the caller first and the
    // machine second.
    if (dprintf_enabled(D_LOCK)) dprintfx(D_LOCK, text, caller, getName().c_str());
    if (dprintf_enabled(D_LOCKLOG)) {
        string name;
        name.sprintf("lock for machine %s", getName().c_str());
        loglock(&machine_lock, state, kind, caller, 0, name.c_str());
    }
}

// The request is traced before the wait, so a thread stuck here shows a request with no matching
// acquisition. In these records kind 1 stands for an exclusive lock, 0 for a shared one and 2 for
// a release.
void QvMachine::lockMachine(const char* caller) {
    traceMachineLock("%s: Requesting lock for machine %s.\n", LOCK_REQUEST, 1, caller);
    machine_lock.p();
    traceMachineLock("%s: Acquired lock for machine %s.\n", LOCK_HOLD, 1, caller);
}

// Shared holders may overlap, which suits callers that only look, such as the member selection in
// encodeMembers; whoever alters the machine needs lockMachine.
void QvMachine::shareLockMachine(const char* caller) {
    traceMachineLock("%s: Requesting shared lock for machine %s.\n", LOCK_REQUEST, 0, caller);
    machine_lock.pr();
    traceMachineLock("%s: Acquired shared lock for machine %s.\n", LOCK_HOLD, 0, caller);
}

// Releases either kind of hold. The trace follows the release, so another thread's acquisition can
// appear in the log ahead of this line.
void QvMachine::unlockMachine(const char* caller) {
    machine_lock.v();
    traceMachineLock("%s: Released lock for machine %s.\n", LOCK_RELEASE, 2, caller);
}

// The port is looked up for each transaction, so a changed setting applies from the next one on,
// unlike in queueMClusterSchedd, where the queue keeps its first port.
int QvMachine::queueDaemonStream(const char* service, const char* port_keyword, int fallback,
                                 OutboundTransAction* t) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int port = process ? process->configuredInt(port_keyword, fallback) : fallback;
    return Machine::queueTransaction(this, service, port, t, SockStream, 0);
}

int QvMachine::queueSchedd(OutboundTransAction* t) {
    return queueDaemonStream("schedd", "SCHEDD_STREAM_PORT", DEFAULT_SCHEDD_STREAM_PORT, t);
}

int QvMachine::queueMClusterSchedd(OutboundTransAction* t) {
    if (t == nullptr) return 0;
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int port = process ? process->configuredInt("SCHEDD_STREAM_PORT", DEFAULT_SCHEDD_STREAM_PORT)
                       : DEFAULT_SCHEDD_STREAM_PORT;
    // With TLS between clusters in force, a host of another cluster is
    // reached on its cluster's TLS port.
    string tlsCluster = SslSecurity::installed() ? SecurityMachinePolicy::clusterOf(getName()) : string();
    // Replaces the port found above; an empty cluster name means that the plain schedd port stays.
    if (!tlsCluster.empty()) port = clusterTlsPort(tlsCluster);
    MachineQueue* queue = nullptr;
    queue_lock.lock();
    // Port and TLS use are settled by the call that creates the queue. Later calls still work out
    // a port, but it has no effect on the existing queue.
    if (mcluster_schedd_queue == nullptr) {
        mcluster_schedd_queue = new MachineStreamQueue("MCluster_Schedd", port, AfInet);
        // Set before initQueue, so the queue knows its TLS cluster before it starts work.
        if (!tlsCluster.empty()) mcluster_schedd_queue->useTls(tlsCluster);
        mcluster_schedd_queue->setMachine(this);
        mcluster_schedd_queue->initQueue();
    }
    queue = mcluster_schedd_queue;
    queue_lock.unlock();
    return queue->enQueue(t, this);
}

int QvMachine::clusterTlsPort(const string& cluster) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    // The shared pointer keeps the configuration alive while the bare stanza pointer taken from it
    // is in use.
    std::shared_ptr<const Configuration> config = process ? process->configuration() : nullptr;
    const Stanza* stanza = config ? config->stanza(cluster.c_str(), StanzaMultiCluster) : nullptr;
    // The default of 9607 applies when the cluster has no stanza; with a stanza, its SSL_PORT
    // value decides.
    return stanza ? stanza->settings().integer("SSL_PORT") : DEFAULT_SSL_PORT;
}

int QvMachine::queueStartd(OutboundTransAction* t) {
    return queueDaemonStream("startd", "STARTD_STREAM_PORT", DEFAULT_STARTD_STREAM_PORT, t);
}

int QvMachine::queueDgramMaster(OutboundTransAction* t) {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    int port = process ? process->configuredInt("MASTER_DGRAM_PORT", DEFAULT_MASTER_DGRAM_PORT)
                       : DEFAULT_MASTER_DGRAM_PORT;
    return Machine::queueTransaction(this, "master_dgram", port, t, SockDgram, 0);
}

Machine* QvMachine::createQvMachine() { return new QvMachine; }

// On success the reference obtained from find_machine passes to the caller, who must release it.
// Null means a key that is not a string, an unknown name or a machine of another class.
QvMachine* QvMachine::locate(Element& key) {
    if (key.type() != QV_StringType) return nullptr;
    string text;
    Machine* found = Machine::find_machine(key.to_string(text).c_str(), 1);
    if (found == nullptr) return nullptr;
    QvMachine* machine = dynamic_cast<QvMachine*>(found);
    // The failed cast leaves no pointer for the caller to release, so the reference is given back
    // here.
    if (machine == nullptr) found->rel_ref(__PRETTY_FUNCTION__);
    return machine;
}

// The name is checked before anything is created, so a malformed host name yields null. The new
// machine has only its name: no stanza has been read for it.
QvMachine* QvMachine::allocate(Element& key) {
    if (key.type() != QV_StringType) return nullptr;
    string text;
    key.to_string(text);
    if (!HostMap::validHostName(text.c_str())) return nullptr;
    QvMachine* machine = new QvMachine;
    machine->setName(text.c_str());
    return machine;
}

// A setter reports a change only when the value differs: with cpus at 8, set_cpus(8) does nothing,
// while set_cpus(16) stores 16 and calls changed(QV_VarCpus).
#define QV_MACHINE_SETTER(setter, member, type, id) \
    void QvMachine::setter(type v) {                \
        if (storeChanged(member, v)) changed(id);   \
    }

// The type column is the setter's parameter type; const string& selects the text comparison, the
// numeric types the template.
QV_MACHINE_SETTER(set_architecture, architecture, const string&, QV_VarArchitecture)
QV_MACHINE_SETTER(set_schedd_fenced, schedd_fenced, int, QV_VarScheddFenced)
QV_MACHINE_SETTER(set_schedd_public, schedd_public, int, QV_VarScheddPublic)
QV_MACHINE_SETTER(set_schedd_runs_here, schedd_runs_here, int, QV_VarScheddRunsHere)
QV_MACHINE_SETTER(set_cpus, cpus, int, QV_VarCpus)
QV_MACHINE_SETTER(set_real_memory, real_memory, long, QV_VarRealMemory)
QV_MACHINE_SETTER(set_total_real_memory, total_real_memory, long, QV_VarTotalRealMemory)
QV_MACHINE_SETTER(set_large_page_count, large_page_count, long, QV_VarLargePageCount)
QV_MACHINE_SETTER(set_large_page_size, large_page_size, long, QV_VarLargePageSize)
QV_MACHINE_SETTER(set_swap_space, swap_space, long, QV_VarSwapSpace)
QV_MACHINE_SETTER(set_smt_state, smt_state, int, QV_VarMachineSmtState)
QV_MACHINE_SETTER(set_current_frequency, current_frequency, int, QV_VarMachineCurrentFrequency)
QV_MACHINE_SETTER(set_subnet, subnet, const string&, QV_VarMachineSubnet)
QV_MACHINE_SETTER(set_custom_metric, custom_metric, int, QV_VarCustomMetric)
QV_MACHINE_SETTER(set_disk, disk, long, QV_VarDisk)
QV_MACHINE_SETTER(set_keyboard_idle, keyboard_idle, int, QV_VarKeyboardIdle)
QV_MACHINE_SETTER(set_tmp, tmp, long, QV_VarMachineTmp)
QV_MACHINE_SETTER(set_master_node_exclusive, master_node_exclusive, int, QV_VarMasterNodeExclusive)
QV_MACHINE_SETTER(set_opsys, opsys, const string&, QV_VarOpSys)
QV_MACHINE_SETTER(set_startd_configtime, startd_configtime, int, QV_VarStartdConfigTime)
QV_MACHINE_SETTER(set_startd_running, startd_running, int, QV_VarStartdRunning)
QV_MACHINE_SETTER(set_startd_enteredstate, startd_enteredstate, int, QV_VarStartdEnteredCurrentState)
QV_MACHINE_SETTER(set_startd_state, startd_state, const string&, QV_VarStartdState)
QV_MACHINE_SETTER(set_pages_paged_in, pages_paged_in, long, QV_VarPagesPagedIn)
QV_MACHINE_SETTER(set_pages_paged_out, pages_paged_out, long, QV_VarPagesPagedOut)
QV_MACHINE_SETTER(set_pages_freed, pages_freed, long, QV_VarPagesFreed)
QV_MACHINE_SETTER(set_pages_scanned, pages_scanned, long, QV_VarPagesScanned)
QV_MACHINE_SETTER(set_free_real_memory, free_real_memory, long, QV_VarFreeRealMemory)
QV_MACHINE_SETTER(set_large_page_free, large_page_free, long, QV_VarLargePageFree)
QV_MACHINE_SETTER(set_startd_microsec_time, startd_microsec_time, int, QV_VarStartdMicroSecTime)
QV_MACHINE_SETTER(set_super_node, super_node, int, QV_VarSuperNode)
QV_MACHINE_SETTER(set_super_segment, super_segment, int, QV_VarSuperSegment)
QV_MACHINE_SETTER(set_shuffle_exchange_segment, shuffle_exchange_segment, int, QV_VarShuffleExchangeSegment)
QV_MACHINE_SETTER(set_sector, sector, int, QV_VarSector)
QV_MACHINE_SETTER(set_energy_aware_enabled, energy_aware_enabled, int, QV_VarMachineEnergyAwareEnabled)

#undef QV_MACHINE_SETTER

void QvMachine::set_load_average(double v) {
    // NaN compares unequal to everything, itself included: always a change.
    if (std::isnan(v) || load_average != v) {
        load_average = v;
        changed(QV_VarLoadAverage);
    }
}

void QvMachine::set_hierarchical_level_delay(double v) {
    // Clamping comes before the comparison, so -2.5 on a delay of 0 becomes 0 and counts as no
    // change, and NaN is never stored.
    double d = v > 0 ? v : 0;  // false for NaN as well
    if (hierarchical_level_delay != d) {
        hierarchical_level_delay = d;
        changed(QV_VarMachineLevelDelay);
    }
}

// Replaces the whole list, and null empties it. The contents are not compared, so the field counts
// as changed even when the same features are set again.
void QvMachine::set_feature_list(Element* e) {
    feature_list.clear();
    if (e != nullptr) {
        QvConfig::add_stringlist(e, QV_FeatureType);
        QvConfig::insert_stringlist(e, feature_list);
    }
    changed(QV_VarFeatureList);
}

// The step list functions, unlike set_feature_list, do not call changed.
void QvMachine::append_step(const string& step_id) { step_list.insert(step_id); }

void QvMachine::append_step_list(Element* e) { QvConfig::insert_stringlist(e, step_list); }

void QvMachine::set_step_list(Element* e) {
    // Cleared even for a null element, which is how the list is emptied; append_step_list keeps
    // what is there.
    step_list.clear();
    if (e != nullptr) QvConfig::insert_stringlist(e, step_list);
}

void QvMachine::setMachineHeartbeatStatusValue(HeartbeatStatus_t s) {
    if (fullDebugOn())
        dprintfx(D_HEARTBEAT | D_FULLDEBUG, "%s: %s heartbeat state is set to  %d\n",
                 __PRETTY_FUNCTION__, name.c_str(), (int)s);
    heartbeat_status = s;
}

HeartbeatStatus_t QvMachine::machineHeartbeatStatusValue() {
    if (fullDebugOn())
        dprintfx(D_HEARTBEAT, "HB: %s: %s heartbeat state is %d\n", __PRETTY_FUNCTION__,
                 name.c_str(), heartbeat_status);
    return (HeartbeatStatus_t)heartbeat_status;
}

// A hybrid machine type reads no stanza and reports success. Otherwise 0 means that there is no
// default stanza; init's own result is not passed on.
int QvMachine::reInit() {
    if (QvConfig::isHybrid(sub_type())) return 1;
    if (!default_is_initialized()) return 0;
    init(name);
    return 1;
}

int QvMachine::encode(QvStream& stream) {
    MutexLock held(coding_lock);
    // The name leads because a reader such as decodeMember must know which machine to fill before
    // it reads the rest.
    if (!encodeNamed(stream, QV_VarMachineName)) return 0;
    // The commands show when the machine was last heard from; the daemons
    // keep their own time stamps and do not exchange them.
    if (routeDestination(stream.routeFlag()) != QV_XactAPI) return 1;
    int id = QV_VarTimeStamp;
    return stream.route(id) && qv_put_int64(stream, time_stamp);
}

int QvMachine::decode(QV_Specification id, QvStream& stream) {
    MutexLock held(coding_lock);
    if (id == QV_VarTimeStamp) {
        // Only an answer to a command sets it: a daemon keeps its own.
        long when = 0;
        // The value is read whatever the destination, since skipping the read would leave the
        // stream in the middle of the field.
        if (!QvLongCoding::decode(when, stream)) return 0;
        if (routeDestination(stream.routeFlag()) == QV_XactAPI) time_stamp = when;
        return 1;
    }
    if (id == QV_VarMachineResourceList && routeDestination(stream.routeFlag()) != QV_XactAPI) {
        // A daemon's resources are its configuration's and its own checks'.
        QvResourceList dropped;
        // Read into a throwaway list: the stream moves past the field and the machine's own
        // resources stay as they were.
        return QvResourceListCoding::decode(dropped, stream);
    }
    if (id == QV_VarMachineName) {
        // With any_name set, the incoming name is consumed but not applied.
        if (!any_name) return decodeName(stream);
        string dropped;
        return QvStringCoding::decode(dropped, stream);
    }
    // What a peer reported is news to pass on: the field counts as changed.
    int read = Context::decode(id, stream);
    // No comparison is made here: a report of 8 cpus on a machine that already has 8 still counts
    // as changed, whereas set_cpus(8) would not.
    if (read) changed(id);
    return read;
}

Element* QvMachine::fetch(QV_Specification id) {
    if (id == QV_VarMachineName) return fetchName();
    return Context::fetch(id);
}

int QvMachine::default_is_initialized() {
    QvStanza* defaults = QvConfig::find_stanza(QV_DEFAULT_STANZA, QV_MachineType);
    if (defaults == nullptr) return 0;
    // Only the stanza's existence matters, so the reference is returned at once.
    defaults->rel_ref(__PRETTY_FUNCTION__);
    return 1;
}

// Returns 0 and leaves the machine untouched when no stanza is found. It can run again on a live
// machine: the setters report only those values that differ from the last reading.
int QvMachine::init(const string& stanza_name) {
    QvStanza* stanza = QvConfig::get_stanza(stanza_name.c_str(), QV_MachineType);
    if (stanza == nullptr) return 0;
    stanza_values = stanza->getValues();
    // get_stanza may answer with a stanza of another name. If node7 gets the default one,
    // own_stanza is false and get_machine_group returns null for it.
    own_stanza = strcmpx(stanza->getName().c_str(), stanza_name.c_str()) == 0;
    settings_read = true;
    set_config_count(stanza->get_config_count());
    stanza->rel_ref(__PRETTY_FUNCTION__);
    // Asked for only after stanza_values and settings_read are set, so that it reflects the stanza
    // just read.
    SettingValues values = settings();
    set_super_node(values.integer("SUPER_NODE"));
    set_super_segment(values.integer("SUPER_SEGMENT"));
    set_shuffle_exchange_segment(values.integer("SHUFFLE_EXCHANGE_SEGMENT"));
    set_sector(values.integer("SECTOR"));
    set_schedd_public(values.boolean("SCHEDD_HOST") ? 1 : 0);
    set_schedd_fenced(values.boolean("SCHEDD_FENCED") ? 1 : 0);
    resource_list.parse(values.list("RESOURCES"), name);
    return 1;
}

// A machine without a stanza of its own has no group; one whose stanza names none goes into the
// generated group.
QvMachineGroup* QvMachine::get_machine_group() {
    if (!own_stanza) return nullptr;
    string group = settings().text("MACHINE_GROUP");
    if (group.empty()) group = QV_GENERATED_MACHINE_GROUP;
    return QvMachineGroup::add_machine_group(group.c_str());
}

void QvMachine::scrubAdapterList() {
    std::vector<QvAdapter*> kept;
    for (QvAdapter* a : adapter_list.entries())
        if (a != nullptr && a->adapterName().length() > 0) kept.push_back(a);
    // Entries are only ever left out, so equal sizes mean equal lists and nothing is rewritten. Of
    // four adapters with one unnamed, three are kept in their order and assigned.
    if (kept.size() != adapter_list.entries().size()) adapter_list.assign(kept);
}

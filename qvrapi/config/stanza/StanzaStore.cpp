// The stanza store of the configuration in force (QvConfig's statics), its
// loading from a read configuration, and this_cluster.
#include <map>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/QvClass.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvConfigStats.h"
#include "config/QvGroup.h"
#include "config/MClusterTopology.h"
#include "config/QvMCluster.h"
#include "config/QvMachine.h"
#include "util/Dprintf.h"
#include "config/QvMachineGroup.h"
#include "config/QvRegion.h"
#include "config/QvStanza.h"
#include "config/QvUser.h"
#include "sdo/ContextFactory.h"
#include "thread/LockTrace.h"

QvCluster* QvConfig::this_cluster = nullptr;

namespace {

typedef std::map<std::string, QvStanza*> StanzaMap;

struct KindStore {
    Semaphore lock{1, 0, Semaphore::SEM_DEFAULT};
    StanzaMap stanzas;  // each holds the store's reference
    std::vector<string> order;  // names in the order the files give them
};

// Never destroyed: threads still running at exit may look stanzas up.
KindStore* stores() {
    static KindStore* all = new KindStore[STANZA_KIND_COUNT];
    return all;
}

const char* lockName(int kind) {
    static const char* const names[STANZA_KIND_COUNT] = {
        "machine stanzas", "class stanzas",   "user stanzas",         "group stanzas",
        "machine_group stanzas", "cluster stanzas", "multicluster stanzas", "region stanzas",
    };
    return names[kind];
}

KindStore* storeOf(QV_Type type) {
    int kind = QvConfig::stanzaKindOfType(type);
    return kind < 0 ? nullptr : &stores()[kind];
}

QvStanza* lookUp(KindStore& store, int kind, const char* name) {
    SEM_READ_LOCK(store.lock, lockName(kind));
    auto found = store.stanzas.find(name);
    QvStanza* stanza = found == store.stanzas.end() ? nullptr : found->second;
    if (stanza != nullptr) stanza->get_ref(__PRETTY_FUNCTION__);
    SEM_UNLOCK(store.lock, lockName(kind));
    return stanza;
}

void releaseAll(StanzaMap& map) {
    for (auto& entry : map) entry.second->rel_ref(__PRETTY_FUNCTION__);
    map.clear();
}

// What the daemons keep on the machine groups outlives a reread: each new
// group takes its old namesake's instances and members, and a generated
// group stays as it is. The caller holds the store's lock for write; `old`
// holds the old groups (a kept group's reference moves to the store).
void carryMachineGroups(KindStore& store, StanzaMap& old) {
    for (auto it = old.begin(); it != old.end();) {
        QvMachineGroup* was = static_cast<QvMachineGroup*>(it->second);
        auto now = store.stanzas.find(it->first);
        if (now != store.stanzas.end()) {
            static_cast<QvMachineGroup*>(now->second)->carryRunTimeValues(*was);
        } else if (was->isGenerated()) {
            store.stanzas[it->first] = was;
            store.order.push_back(was->getName());
            it = old.erase(it);
            continue;
        }
        ++it;
    }
}

// A region's run-time values outlive a reread the same way.
void carryRegions(KindStore& store, StanzaMap& old) {
    for (auto& entry : old) {
        auto now = store.stanzas.find(entry.first);
        if (now == store.stanzas.end()) continue;
        QvRegion* is = dynamic_cast<QvRegion*>(now->second);
        QvRegion* was = dynamic_cast<QvRegion*>(entry.second);
        if (is != nullptr && was != nullptr) is->carryRunTimeValues(*was);
    }
}

// Readers of the configuration segment and of peers' records make the
// stanza classes by type; a program that installed its own class keeps it.
template <class T>
Context* makeStanza() {
    return new T;
}
struct StanzaFactory {
    StanzaFactory() {
        install(QV_ClassType, &makeStanza<QvClass>);
        install(QV_UserType, &makeStanza<QvUser>);
        install(QV_GroupType, &makeStanza<QvGroup>);
        install(QV_MachineGroupType, &makeStanza<QvMachineGroup>);
        install(QV_ClusterType, &makeStanza<QvCluster>);
        install(QV_MClusterType, &makeStanza<QvMCluster>);
        install(QV_RegionType, &makeStanza<QvRegion>);
    }
    static void install(int type, ContextFactory::Allocator fn) {
        if (ContextFactory::allocator(type) == nullptr) ContextFactory::add_context_allocator(type, fn);
    }
} const installed;

}  // namespace

QvStanza* QvConfig::make_stanza(QV_Type kind) {
    switch (stanzaKindOfType(kind)) {
    case StanzaClass: return new QvClass;
    case StanzaUser: return new QvUser;
    case StanzaGroup: return new QvGroup;
    case StanzaMachineGroup: return new QvMachineGroup;
    case StanzaCluster: return new QvCluster;
    case StanzaMultiCluster: return new QvMCluster;
    case StanzaRegion: return new QvRegion;
    // Machine stanzas are kept as values that QvMachine::init reads.
    case StanzaMachine: return new QvStanza(StanzaMachine);
    default: return nullptr;
    }
}

Semaphore& QvConfig::stanzaLock(QV_Type kind) {
    KindStore* store = storeOf(kind);
    // A type without stanzas gets a lock of its own that guards nothing.
    static Semaphore* none = new Semaphore(1, 0, Semaphore::SEM_DEFAULT);
    return store != nullptr ? store->lock : *none;
}

QvStanza* QvConfig::find_stanza(const char* name, QV_Type kind) {
    KindStore* store = storeOf(kind);
    if (store == nullptr || name == nullptr) return nullptr;
    return lookUp(*store, stanzaKindOfType(kind), name);
}

QvStanza* QvConfig::get_stanza(const char* name, QV_Type kind) {
    QvStanza* stanza = find_stanza(name, kind);
    if (stanza == nullptr) stanza = find_stanza(QV_DEFAULT_STANZA, kind);
    return stanza;
}

QvStanza* QvConfig::add_stanza(const char* name, QV_Type kind) {
    KindStore* store = storeOf(kind);
    if (store == nullptr || name == nullptr || *name == '\0') return nullptr;
    int k = stanzaKindOfType(kind);
    QvStanza* made = make_stanza(kind);
    made->setName(name);
    made->set_config_count(global_config_count.load());
    SEM_WRITE_LOCK(store->lock, lockName(k));
    QvStanza*& slot = store->stanzas[name];
    bool fresh = slot == nullptr;
    if (fresh) {
        store->order.push_back(name);
        slot = made;
        slot->get_ref(__PRETTY_FUNCTION__);  // the store's
        if (k == StanzaMachineGroup && made->isDefault())
            QvMachineGroup::default_values = static_cast<QvMachineGroup*>(made);
    }
    QvStanza* stanza = slot;
    stanza->get_ref(__PRETTY_FUNCTION__);  // the caller's
    SEM_UNLOCK(store->lock, lockName(k));
    if (!fresh) Element::discard(made);  // the spare nobody saw
    if (fresh && k == StanzaMultiCluster && !stanza->isDefault()) QvMCluster::file(static_cast<QvMCluster*>(stanza));
    return stanza;
}

int QvConfig::traverse_stanzas(QV_Type kind, int (*fn)(QvStanza*, void*), void* arg) {
    KindStore* store = storeOf(kind);
    if (store == nullptr || fn == nullptr) return 0;
    int k = stanzaKindOfType(kind);
    int visited = 0;
    SEM_READ_LOCK(store->lock, lockName(k));
    for (auto& entry : store->stanzas) {
        visited++;
        if (!fn(entry.second, arg)) break;
    }
    SEM_UNLOCK(store->lock, lockName(k));
    return visited;
}

std::vector<string> QvConfig::stanza_names(QV_Type kind) {
    std::vector<string> names;
    KindStore* store = storeOf(kind);
    if (store == nullptr) return names;
    int k = stanzaKindOfType(kind);
    SEM_READ_LOCK(store->lock, lockName(k));
    names = store->order;
    SEM_UNLOCK(store->lock, lockName(k));
    return names;
}

int QvConfig::stanza_count(QV_Type kind) {
    KindStore* store = storeOf(kind);
    if (store == nullptr) return 0;
    int k = stanzaKindOfType(kind);
    SEM_READ_LOCK(store->lock, lockName(k));
    int n = (int)store->stanzas.size();
    SEM_UNLOCK(store->lock, lockName(k));
    return n;
}

void QvConfig::print_SCHEDD_btree_info() {
    if (!dprintf_enabled(D_TREEDUMP)) return;
    dprintfx(D_TREEDUMP, "print_SCHEDD_btree_info: machines %d, classes %d, groups %d, users %d\n",
             stanza_count(QV_MachineType), stanza_count(QV_ClassType), stanza_count(QV_GroupType),
             stanza_count(QV_UserType));
}

void QvConfig::set_this_cluster(QvCluster* cluster) {
    if (cluster != nullptr) cluster->get_ref(__PRETTY_FUNCTION__);
    QvCluster* old = this_cluster;
    // What daemons set while they run outlives the reread.
    if (cluster != nullptr && old != nullptr) cluster->carryRunTimeValues(*old);
    this_cluster = cluster;
    if (old != nullptr) old->rel_ref(__PRETTY_FUNCTION__);
}

void QvConfig::clear_stanzas(QV_Type kind) {
    KindStore* store = storeOf(kind);
    if (store == nullptr) return;
    int k = stanzaKindOfType(kind);
    StanzaMap dropped;
    SEM_WRITE_LOCK(store->lock, lockName(k));
    dropped.swap(store->stanzas);
    store->order.clear();
    if (k == StanzaMachineGroup) QvMachineGroup::default_values = nullptr;
    SEM_UNLOCK(store->lock, lockName(k));
    // Released outside the lock: a release may delete the stanza.
    releaseAll(dropped);
}

void QvConfig::initialize() {
    for (int k = 0; k < STANZA_KIND_COUNT; k++) clear_stanzas(QvStanza::typeOfKind((StanzaKind)k));
    QvMCluster::clearRegistry();
    set_this_cluster(nullptr);
    setConfigStats(nullptr);
}

void QvConfig::initialize_default() {
    for (int k = 0; k < STANZA_KIND_COUNT; k++) {
        QvStanza* defaults = add_stanza(QV_DEFAULT_STANZA, QvStanza::typeOfKind((StanzaKind)k));
        if (defaults != nullptr) defaults->rel_ref(__PRETTY_FUNCTION__);
    }
}

int QvConfig::load(const Configuration& config) {
    const StanzaTree& tree = config.stanzas();
    if (tree.find(StanzaCluster, QV_LOCAL_CLUSTER_STANZA) == nullptr) return 0;

    // Every object is made and filled before any is put in force, so a
    // reader sees the old configuration or the new one, never a mix.
    StanzaMap made[STANZA_KIND_COUNT];
    std::vector<string> order[STANZA_KIND_COUNT];
    for (int k = 0; k < STANZA_KIND_COUNT; k++) {
        QV_Type type = QvStanza::typeOfKind((StanzaKind)k);
        const std::vector<string>& names = tree.names((StanzaKind)k);
        std::vector<string> all(names);
        if (tree.defaultStanza((StanzaKind)k) == nullptr) all.push_back(QV_DEFAULT_STANZA);
        order[k] = all;
        for (const string& name : all) {
            QvStanza* stanza = make_stanza(type);
            stanza->setName(name.c_str());
            const Stanza* read = tree.find((StanzaKind)k, name.c_str());
            if (read != nullptr) {
                stanza->initialize(*read);
            } else {
                Stanza empty;
                empty.kind = (StanzaKind)k;
                empty.name = name;
                empty.config_count = config.configCount();
                stanza->initialize(empty);
            }
            stanza->get_ref(__PRETTY_FUNCTION__);  // the store's
            made[k][name.c_str()] = stanza;
        }
    }

    QvMCluster::clearRegistry();
    for (auto& entry : made[StanzaMultiCluster])
        if (!entry.second->isDefault()) QvMCluster::file(static_cast<QvMCluster*>(entry.second));
    for (int k = 0; k < STANZA_KIND_COUNT; k++) {
        KindStore& store = stores()[k];
        SEM_WRITE_LOCK(store.lock, lockName(k));
        store.stanzas.swap(made[k]);
        store.order.swap(order[k]);
        if (k == StanzaMachineGroup) {
            QvMachineGroup::default_values =
                static_cast<QvMachineGroup*>(store.stanzas[QV_DEFAULT_STANZA]);
            carryMachineGroups(store, made[k]);
        }
        if (k == StanzaRegion) carryRegions(store, made[k]);
        SEM_UNLOCK(store.lock, lockName(k));
        releaseAll(made[k]);  // now the old configuration's
    }
    QvStanza* local = find_stanza(QV_LOCAL_CLUSTER_STANZA, QV_ClusterType);
    set_this_cluster(static_cast<QvCluster*>(local));
    if (local != nullptr) local->rel_ref(__PRETTY_FUNCTION__);

    // The machines of the configuration, re-read from their stanzas.
    for (const string& name : tree.names(StanzaMachine)) {
        if (name == QV_DEFAULT_STANZA) continue;
        QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
        if (machine != nullptr) machine->reInit();
    }
    buildMClusterTopology(this_cluster);
    setConfigStats(QvConfigStats::fromSources(config.sources()));
    return 1;
}

// A configuration object: anything read from the configuration (a machine,
// a stanza, a cluster) and the process-wide state of the configuration now
// in force. Each object records the read it came from (its configuration
// count, guarded by "config_count_lock"); QvConfig::global_config_count is
// the read now in force, so an object read earlier is no longer current.
// Lifetime as Context: the last rel_ref deletes it.
#ifndef QV_CONFIG_QV_CONFIG_H
#define QV_CONFIG_QV_CONFIG_H

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <vector>

#include "config/ConfigContext.h"
#include "sdo/QvType.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Configuration;
class MasterConfigData;
class QvMCluster;
class QvCluster;
class QvConfigDBStats;
class QvConfigStats;
class QvStanza;
struct _record_list;
template <class T>
class Vector;

class QvConfig : public ConfigContext {
public:
    // The read now in force: 0 before the first, one more with every
    // successful read (ConfigurationReader moves it).
    static std::atomic<int> global_config_count;
    // Start-up flags a program sets before its configuration is read.
    // With configurator_force_parse the first read publishes the files
    // first (the configurator's -p), so that a command given after an edit
    // sees it. configurator_startup is recorded only: the reader runs the
    // configurator whenever it finds no current segment, master or not.
    static bool configurator_force_parse;
    static bool configurator_startup;

    QvConfig();
    ~QvConfig() override;

    // do_insert(id, e), then e->deallocate(): always consumes `e`.
    int insert(QV_Specification id, Element* e) override;

    // Someone besides the owner holds the object (display_ref() > 1).
    bool inUse();
    // The object was read in the configuration now in force.
    bool isCurrent();
    int get_config_count();
    void set_config_count(int count);

    virtual int merge(QvConfig*) { return 1; }
    virtual int isUptoDate() { return 0; }
    // Whether the configuration in force is the latest read (its local
    // cluster is current): 1 or 0; 0 before any is in force.
    static int isConfigUptoDate();
    // The multicluster objects of this configuration; the vector holds one
    // reference on each.
    virtual SimpleVector<QvMCluster*>& getMClusterVector() { return mcluster_vector; }
    // Configuration objects keep no sub-stanza lists: null.
    virtual Element* select_substanza_list(QV_Type) { return nullptr; }

    // Hooks of the programs that publish the configuration; nothing here.
    virtual int deleteShm(key_t, int*, int*) { return 0; }
    virtual int updateShm() { return 0; }
    virtual void displayConfStanza(QV_Type) {}
    virtual void clearSubstanzas() {}
    virtual void processMuster(QvCluster*, _record_list*) {}
    virtual void processMuster(_record_list*) {}

    // The stanza kind (StanzaKind) of an object type, -1 for a type that
    // is no stanza's.
    static int stanzaKindOfType(int type);
    // A type that is read from no stanza of its own (a machine subclass of
    // another type, say): re-reading it from the stanzas is a no-op.
    static bool isHybrid(int type) { return stanzaKindOfType(type) < 0; }

    // Registers the strings of `e` (a string or an array of strings) as
    // names of `kind` known to the process (features, for QV_FeatureType).
    static void add_stringlist(Element* e, QV_Type kind);
    // Whether `name` was registered for `kind` by add_stringlist.
    static bool known_string(const char* name, QV_Type kind);
    // Appends the strings of `e` to `out`; other members are skipped.
    static void insert_stringlist(Element* e, Vector<string>& out);

    // ---- The stanzas of the configuration in force ---------------------
    // A store per stanza kind, by name. The store holds one reference on
    // each stanza; the lookups below hand the caller one of its own (to
    // rel_ref). Each kind has its own lock (stanzaLock), taken shared by
    // traverse_stanzas and exclusively by the store's changes.

    // The local cluster of the configuration in force (the "qv_cluster"
    // stanza); it holds one reference. Null before a configuration is
    // loaded. Replaced only by load/set_this_cluster, which programs run
    // holding their configuration lock exclusively.
    static QvCluster* this_cluster;
    // Makes `cluster` this_cluster: a reference is taken on it and the one
    // on the old cluster released.
    static void set_this_cluster(QvCluster* cluster);

    // The stanza of that name and kind (QV_ClassType, ...), null when none.
    static QvStanza* find_stanza(const char* name, QV_Type kind);
    // The stanza of that name, else the kind's "default" stanza, else null.
    static QvStanza* get_stanza(const char* name, QV_Type kind);
    // The stanza of that name, filed new (of the kind's class, unfilled)
    // when there is none. Null for a kind without stanzas or an empty name.
    static QvStanza* add_stanza(const char* name, QV_Type kind);
    // Calls `fn` for every stanza of the kind in name order, holding the
    // kind's lock shared (fn must not change the store); stops at the first
    // 0 fn returns. How many were visited.
    static int traverse_stanzas(QV_Type kind, int (*fn)(QvStanza*, void*), void* arg);
    static int stanza_count(QV_Type kind);
    // The job-queue daemon's view of the stanza stores: the number of
    // machine, class, group and user stanzas, one line under D_TREEDUMP.
    static void print_SCHEDD_btree_info();
    // The master's view: the number of machine and region stanzas, one
    // line under D_TREEDUMP.
    static void print_MASTER_btree_info();

    // Checks the installation's configuration files (the master file of
    // `file`, else the one the installation environment names) without
    // putting them in force: each fault is written to the log as
    // "<file>, line <n>: <what>". The number of faults written.
    int checkConfig(const char* file = nullptr);
    // The kind's stanza names in the order the files give them (stanzas
    // added later at the end), "default" included.
    static std::vector<string> stanza_names(QV_Type kind);
    static Semaphore& stanzaLock(QV_Type kind);
    // A new, unfilled stanza object of the kind's class (no reference).
    static QvStanza* make_stanza(QV_Type kind);

    // Empties every store, the multicluster registry and this_cluster.
    static void initialize();
    // Files an empty "default" stanza of every kind that has none, so that
    // a reader of stanzas (the configuration segment's) finds the default
    // to read into.
    static void initialize_default();
    // Empties the store of one kind.
    static void clear_stanzas(QV_Type kind);
    // Puts a read configuration in force: every stanza of it (each kind
    // gets a "default" stanza, empty when none was written), the
    // multicluster registry, this_cluster, and the machines of the machine
    // stanzas in the registry, re-read from their stanzas. The stanzas
    // carry the configuration's count. 1 on success, 0 when the
    // configuration lacks the local cluster.
    static int load(const Configuration& config);

    // ---- The configuration database ------------------------------------
    static bool initDBConnectionPool(const char* odbc_stanza, int minimum, int maximum);
    static bool initDBConnectionPool(const MasterConfigData& master, int minimum, int maximum);
    static void terminateDBConnectionPool();
    // The local cluster's id in the database (this_cluster's CLUSTER_NAME),
    // -1 when there is none or no pool.
    static int getDBClusterID();
    static int verifyDBVersion();
    // The hosts the configuration database registers, appended to `hosts`
    // (ConfigDatabase::getRegisteredHostList): 0, or -1.
    static int getRegisteredHostList(std::vector<string>& hosts);
    // The configuration the database `master` names holds, read whole
    // (ConfigurationReader::readDatabase): null with the faults in `errors`.
    static std::unique_ptr<Configuration> getRawConfigFromDB(const MasterConfigData& master, string& errors);
    // Records `host` as configured from the database of the pool set up
    // (renewing who registered it, and when), or removes it (an unknown host
    // is no error). 0, or -1.
    static int registerHost(const char* host, const char* registered_by);
    static int deregisterHost(const char* host);
    // The statistics of the sources of the configuration in force (load
    // records them), with a reference for the caller to release; null
    // before the first load.
    static QvConfigStats* configStats();
    // The statistics of those sources as they are now: the database's
    // change row and the master file, with a reference for the caller to
    // release; null when the configuration in force is not from a database
    // or the database cannot be asked.
    static QvConfigDBStats* getDBTimes();
    // Records `stats` (taking a reference) as those of the configuration
    // in force, releasing the ones before; load calls it.
    static void setConfigStats(QvConfigStats* stats);

protected:
    SimpleVector<QvMCluster*> mcluster_vector;

private:
    Semaphore config_count_lock;  // "config_count_lock": guards config_count
    int config_count;
};

#endif

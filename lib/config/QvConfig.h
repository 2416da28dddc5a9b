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

#include "config/ConfigContext.h"
#include "sdo/QvType.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class QvMCluster;
class QvCluster;
struct _record_list;
template <class T>
class Vector;

class QvConfig : public ConfigContext {
public:
    // The read now in force: 0 before the first, one more with every
    // successful read (ConfigurationReader moves it).
    static std::atomic<int> global_config_count;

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

protected:
    SimpleVector<QvMCluster*> mcluster_vector;

private:
    Semaphore config_count_lock;  // "config_count_lock": guards config_count
    int config_count;
};

#endif

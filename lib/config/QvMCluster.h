// One cluster of the multicluster configuration, and the process's registry
// of them by name. The registry holds one reference on each filed cluster;
// locate() hands the caller a reference of its own. Flags are guarded by
// whatever guards the configuration the cluster belongs to.
#ifndef QV_CONFIG_QV_MCLUSTER_H
#define QV_CONFIG_QV_MCLUSTER_H

#include "config/QvConfig.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class QvMCluster : public QvConfig {
public:
    QvMCluster() {}
    ~QvMCluster() override {}

    int type() const override { return QV_ContextType; }
    int sub_type() const override { return QV_MClusterType; }
    const char* type_name() const override { return "QvMCluster"; }

    // The filed cluster named by `key` (a string element), with one
    // reference taken for the caller; null when none is filed.
    static QvMCluster* locate(Element& key);
    // Files `cluster` under its name, taking the registry's reference; a
    // cluster filed before under that name is released. 0 for a null or
    // unnamed cluster.
    static int file(QvMCluster* cluster);
    // Releases every filed cluster (before a new configuration files its own).
    static void clearRegistry();

    const string& getName() const { return name; }
    // Set once, before the cluster is filed or shared.
    void setName(const char* text) { name = text; }
    bool flagIsSet(int flag) const { return (cluster_flags & flag) != 0; }

    // A string element of the name; a key matches the cluster of that name.
    Element* key() override;
    int matches(Element* key) override;

    // The name first, then the table's fields.
    int encode(QvStream& stream) override;
    int decode(QV_Specification id, QvStream& stream) override;
    Element* fetch(QV_Specification id) override;
    using Context::fetch;

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/MClusterFields.h"
#undef QV_SPEC
#undef QV_FIELD
    QV_FIELD_TABLE_DECLARATION
};

#endif

// One cluster of the multicluster configuration (a multicluster stanza), and
// the process's registry of them by name. The registry holds one reference
// on each filed cluster; locate() hands the caller a reference of its own.
// The flag word is guarded by whatever guards the configuration the
// cluster belongs to.
#ifndef QV_CONFIG_QV_MCLUSTER_H
#define QV_CONFIG_QV_MCLUSTER_H

#include "config/QvStanza.h"
#include "sdo/FieldTable.h"
#include "util/String.h"

class QvMCluster : public QvStanza {
public:
    QvMCluster() : QvStanza(StanzaMultiCluster) {}
    ~QvMCluster() override {}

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

    bool flagIsSet(int flag) const { return (cluster_flags & flag) != 0; }

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/MClusterFields.h"
#undef QV_SPEC
#undef QV_FIELD
    QV_FIELD_TABLE_DECLARATION
};

#endif

/*
 * Codes the cluster details of a job through a field table, and tells whether the job was
 * submitted from another cluster.
 */
#include "job/ClusterInfo.h"

#include "config/QvCluster.h"
#include "config/QvConfig.h"


ClusterInfo::ClusterInfo() {}

ClusterInfo::~ClusterInfo() {}

void ClusterInfo::appendScheddHistory(const string& name) { _schedd_history.insert(name); }

bool ClusterInfo::isRemote() const {
    // With no local cluster configured the own name is empty, so a non-empty submitting cluster
    // counts as remote.
    if (_submitting_cluster.empty()) return false;
    QvCluster* local = QvConfig::this_cluster;
    string own = local != nullptr ? local->text("CLUSTER_NAME") : string();
    return _submitting_cluster != own;
}

int ClusterInfo::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS ClusterInfo
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ClusterInfoFields.h"
#include "sdo/FieldTableDefinition.h"

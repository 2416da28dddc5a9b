// ClusterInfo: the multicluster routing data of a job (which clusters and
// job-queue daemons it came from and may go to). The job holds one
// reference; the job's holder guards the fields.
#ifndef QV_JOB_CLUSTER_INFO_H
#define QV_JOB_CLUSTER_INFO_H

#include "job/JobCodings.h"
#include "sdo/ClassFactory.h"
#include "util/String.h"
#include "fwork/Vector.h"

class ClusterInfo : public Context, public QvAllocatorSlot<ClusterInfo> {
public:
    // Every text empty, both numbers 0, every list empty.
    ClusterInfo();
    ~ClusterInfo() override;

    int sub_type() const override { return QV_ClusterInfoType; }

    // Appends a copy of `name` to the job-queue daemon history.
    void appendScheddHistory(const string& name);
    const Vector<string>& scheddHistory() const { return _schedd_history; }

    const string& schedulingCluster() const { return _scheduling_cluster; }
    void schedulingCluster(const string& v) { _scheduling_cluster = v; }
    const string& submittingCluster() const { return _submitting_cluster; }
    void submittingCluster(const string& v) { _submitting_cluster = v; }
    const string& sendingCluster() const { return _sending_cluster; }
    void sendingCluster(const string& v) { _sending_cluster = v; }
    const string& requestedCluster() const { return _requested_cluster; }
    void requestedCluster(const string& v) { _requested_cluster = v; }
    const string& sendingSchedd() const { return _sending_schedd; }
    void sendingSchedd(const string& v) { _sending_schedd = v; }
    const string& submittingUser() const { return _submitting_user; }
    // The host of the command that moves the job (its waiting port's host).
    const string& cmdHost() const { return _cmd_host; }
    void submittingUser(const string& v) { _submitting_user = v; }
    // The job came from another cluster: its submitting cluster is set
    // and is not this cluster (CLUSTER_NAME).
    bool isRemote() const;
    int metricRequest() const { return _metric_request; }
    void metricRequest(int v) { _metric_request = v; }
    // 1: the job is being moved to another cluster.
    int transferRequest() const { return _transfer_request; }
    void transferRequest(int v) { _transfer_request = v; }
    Vector<string>& localOutboundSchedds() { return _local_outbound_schedds; }
    Vector<string>& requestedClusterList() { return _requested_cluster_list; }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/ClusterInfoFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

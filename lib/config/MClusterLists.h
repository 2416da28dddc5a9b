// The job-queue daemons and central managers of the clusters this cluster
// works with, as the configuration in force lists them (the topology of
// config/MClusterTopology.h), and whom this cluster serves. Without
// multicluster (MULTICLUSTER_ENABLED false, or no multicluster stanza named
// like CLUSTER_NAME) every list call answers "not configured". The machine
// lists hold registry machines (no reference taken for the caller).
#ifndef QV_CONFIG_MCLUSTER_LISTS_H
#define QV_CONFIG_MCLUSTER_LISTS_H

#include "config/QvMachine.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class QvCluster;

// Why a list call found nothing.
enum MClusterListResult {
    MCLUSTER_LIST_OK = 0,
    MCLUSTER_NOT_CONFIGURED = 1,  // no multicluster configuration
    MCLUSTER_UNKNOWN_CLUSTER = 2,  // the cluster is not configured
    MCLUSTER_NO_HOSTS = 3,         // the cluster lists no such hosts
    MCLUSTER_NO_MACHINES = 4,      // none of them is a machine here
};

// This cluster's multicluster object with a reference for the caller when
// multicluster is on in `cluster` (the configuration's when null), else null.
QvMCluster* configuredMCluster(const QvCluster* cluster = nullptr);

// The inbound job-queue daemons of `cluster` (a remote cluster or this
// one), first choice first, appended to `machines`. A result of
// MClusterListResult; when not 0, `message` says why.
int getRemoteInboundScheddList(const string& cluster, SimpleVector<QvMachine*>& machines, string& message);
// This cluster's outbound job-queue daemons toward `cluster`, in failover
// order: only hosts with a machine stanza of this configuration.
int getLocalOutboundScheddList(const string& cluster, SimpleVector<QvMachine*>& machines);
// The job-queue daemons by which a remote cluster is reached (its inbound
// hosts), for what goes back to the cluster a job came from. Not for this
// cluster itself (MCLUSTER_UNKNOWN_CLUSTER). `message`, when given, says why
// nothing was found.
int getRemoteScheddList(const string& cluster, SimpleVector<QvMachine*>& machines, string* message = nullptr);

// What `host` is in the multicluster configuration: a sum of these roles
// on the lists of one cluster (this one or a remote one, named in
// `cluster`); 0 (and `cluster` empty) when it is on none, or without
// multicluster.
enum { MCLUSTER_INBOUND_HOST = 1, MCLUSTER_OUTBOUND_HOST = 2, MCLUSTER_CENTRAL_MANAGER_HOST = 4 };
int mclusterHostRoles(const string& host, string& cluster);

// Whether this cluster serves a user, group or class: an include list
// admits only its names, an exclude list refuses its own. 0 when served
// (and without multicluster); 1 with `message` naming the name and the
// cluster when not.
int checkClusterUserExcludeInclude(const string& user, string& message);
int checkClusterGroupExcludeInclude(const string& group, string& message);
int checkClusterClassExcludeInclude(const string& job_class, string& message);

#endif

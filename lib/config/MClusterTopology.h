// Where the clusters of the multicluster configuration meet: made from the
// multicluster stanzas each time a configuration is put in force. Every
// cluster's object gets its host lists, less the hosts that two clusters
// name (such a host belongs to neither); this cluster's object (the stanza
// named like CLUSTER_NAME) gets its remote clusters, each with its inbound
// hosts, and the map from host to cluster. The faults are logged here:
// a host two clusters name, a host of this cluster's inbound or outbound
// list that is no gateway machine of it, a remote cluster without inbound
// hosts. Nothing is made while MULTICLUSTER_ENABLED is false.
#ifndef QV_CONFIG_MCLUSTER_TOPOLOGY_H
#define QV_CONFIG_MCLUSTER_TOPOLOGY_H

class QvCluster;

// Called by QvConfig::load with the configuration's cluster once its
// stanzas are filed.
void buildMClusterTopology(QvCluster* cluster);

#endif

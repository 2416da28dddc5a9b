// What this cluster knows of a remote cluster it works with: the hosts of
// that cluster's job-queue daemons that receive from other clusters, first
// choice first. The local cluster's object holds one per remote cluster
// (QvMCluster::remoteClusters); it does not change once made.
#ifndef QV_CONFIG_QV_MCLUSTER_USAGE_H
#define QV_CONFIG_QV_MCLUSTER_USAGE_H

#include <vector>

#include "sdo/Context.h"
#include "util/String.h"

class QvMClusterUsage : public Context {
public:
    QvMClusterUsage() {}
    explicit QvMClusterUsage(const std::vector<string>& inbound) : inbound_hosts(inbound) {}
    ~QvMClusterUsage() override {}

    const std::vector<string>& inboundHosts() const { return inbound_hosts; }

private:
    std::vector<string> inbound_hosts;
};

#endif

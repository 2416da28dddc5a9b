// A user asks for the local cluster (18): with QUERY_ALL the cluster object
// with this host as its resource manager and a fresh summary of the
// machine table; with QUERY_ENERGY only its energy coefficients (nothing
// while energy-aware management is off); then the ending integer. Runs
// under the global control lock, which guards the summary it writes.
#ifndef QV_RESMGR_QUERY_CLUSTERS_H
#define QV_RESMGR_QUERY_CLUSTERS_H

#include "UserCommand.h"

class QueryClusters : public UserCommand {
public:
    QueryClusters(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}
    void do_command() override;
};

#endif

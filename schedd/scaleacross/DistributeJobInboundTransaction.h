// The main central manager's order to distribute a scale-across job to the
// clusters it chose (DistributeJobCmd, 173), from the current central
// manager only. Every step learns the configured clusters before any copy
// of the job leaves; a cluster that is not configured, or has no inbound
// job-queue daemon, is reported to the central manager (183, reason 0).
#ifndef QV_SCHEDD_DISTRIBUTE_JOB_INBOUND_TRANSACTION_H
#define QV_SCHEDD_DISTRIBUTE_JOB_INBOUND_TRANSACTION_H

#include <vector>

#include "fwork/InboundCmTransAction.h"
#include "fwork/Vector.h"
#include "util/String.h"

class QvMCluster;
class ScheddJob;
class WmJob;

class DistributeJobInboundTransaction : public InboundCmTransAction {
public:
    using InboundCmTransAction::InboundCmTransAction;
    void do_command() override;
    // The copies to the configured clusters of cluster_list; always 0.
    int distributeJob(QvMCluster* local);

    // Sends `job` to `cluster` for distribution, toward the first of its
    // inbound job-queue daemons (`inbound`, never empty). The transfer of
    // remote jobs provides it; until then the copy is logged as not sent.
    typedef void (*CopySender)(WmJob* job, QvMCluster* cluster, const std::vector<string>& inbound);
    static void copySender(CopySender sender);

private:
    string job_id;
    ScheddJob* schedd_job = nullptr;
    WmJob* job = nullptr;
    Vector<string> cluster_list;
};

#endif

// A remote job's output files coming home (CopyOutputFilesCmd, 58, on the
// cluster that submitted the job): the job (a copy that never enters the
// job tree), the first acknowledgement, the files through a user proxy run
// as the submitting user, the second acknowledgement. Taken only from a
// job-queue daemon host of a configured remote cluster, and only for a job
// whose submitting cluster is this one. The files are written as the user
// this cluster's user database knows by the submitting user's name (the
// sender's ids are never used); a user unknown here, or root, refuses the
// copy. First acknowledgement: 1 go on, 2 the job has no cluster
// information, 0 refused (nothing written).
#ifndef QV_SCHEDD_COPY_OUTPUT_FILES_INBOUND_TX_H
#define QV_SCHEDD_COPY_OUTPUT_FILES_INBOUND_TX_H

#include "process/SenderFilters.h"
#include "fwork/InboundTransAction.h"

class CopyOutputFilesInboundTx : public InboundTransAction {
public:
    CopyOutputFilesInboundTx(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override { return remoteClusterScheddOnly(machine); }
    void do_command() override;
};

#endif

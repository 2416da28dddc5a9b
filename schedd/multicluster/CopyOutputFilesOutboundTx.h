// A remote job's output files sent home (CopyOutputFilesCmd, 58) from the
// cluster that ran it to a job-queue daemon of the cluster that submitted
// it, once all its steps have ended: the job, the first acknowledgement,
// the files through a user proxy, the second acknowledgement. Each daemon
// of the list is tried RETRIES times after the first attempt, then the
// next. The submitting user hears of the outcome by mail, and this
// cluster's copy of the job ends with any attempt that reached a daemon
// or once every daemon has failed.
#ifndef QV_SCHEDD_COPY_OUTPUT_FILES_OUTBOUND_TX_H
#define QV_SCHEDD_COPY_OUTPUT_FILES_OUTBOUND_TX_H

#include "fwork/OutboundTransAction.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class ClusterInfo;
class QvMachine;
class ScheddJob;
class WmJob;

class CopyOutputFilesOutboundTx : public OutboundTransAction {
public:
    enum { RETRIES = 5 };
    // Holds a job reference until destroyed; the list is copied.
    CopyOutputFilesOutboundTx(ScheddJob* sj, SimpleVector<QvMachine*>& list);
    ~CopyOutputFilesOutboundTx() override;

    // Queues the transaction on the first daemon's multicluster queue.
    int queueOnFirst();
    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    // Clears the job's spool files and ends the job here.
    void cleanupJob();
    // `text` logged and mailed to the submitting user through the
    // submitting cluster.
    void report(const string& text);
    // The "not copied" text with `why` after it, reported.
    void reportNotCopied(const string& why);
    string submittingCluster() const;
    bool exchange();

    int retry_count = 0;
    int retry_max = RETRIES;
    int current_schedd = 0;
    SimpleVector<QvMachine*> schedd_list;
    ScheddJob* schedd_job;
    WmJob* job;
    ClusterInfo* clusterInfo;
    string message;
    string jid;
    string targetSchedd;
};

#endif

// A job of this cluster sent to another cluster's job-queue daemon, and
// what is left of it here. The base holds the failover list (each daemon
// tried six times), the removal or keeping of the local copy
// (cleanupJob) and the report of a failed scale-across distribution.
// - SubmitRemoteJobOutboundTransaction: RemoteJobCmd (137) to an inbound
//   daemon of the destination, in three acknowledged phases.
// - RemoteOnLocalOutboundTransaction: this daemon is the destination's
//   first inbound daemon; it takes the job in itself.
// - ForwardRemoteJobOutboundTransaction: ForwardRemoteJobCmd (138) to an
//   outbound daemon of this cluster, in the form of job arrival.
#ifndef QV_SCHEDD_REMOTE_JOB_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_JOB_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "job/ReturnData.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class ClusterInfo;
class QvMachine;
class ScheddJob;
class WmJob;

class RemoteJobOutboundTransaction : public OutboundTransAction {
public:
    enum { RETRIES = 5 };
    // Takes a job reference on `sj`, dropped when destroyed; copies `list`.
    RemoteJobOutboundTransaction(int code, SocketType type, ScheddJob* sj, SimpleVector<QvMachine*>& list,
                                 string& cmd_name);
    // The failover's copy: the daemon list and position, the job, the
    // command word; a fresh count.
    RemoteJobOutboundTransaction(RemoteJobOutboundTransaction& other);
    ~RemoteJobOutboundTransaction() override;

    ReInitRC_t reInit(int attempts) override;
    // After the retries on one daemon: the reInit code that moves on, or 0
    // when no daemon is left.
    virtual int reQueueTx() { return 0; }

    // Queues the transaction on the multicluster queue of the first daemon
    // of its list. 1 when queued.
    int queueOnCurrent();

    bool distributing = false;
    string cluster_name;

protected:
    // 0 success, non-zero failure: the local copy removed or kept as the
    // job's transfer request and schedd host say.
    void cleanupJob(int status);
    void reportDistributeFail(const string& cluster, int reason);
    // Final or intermediate return data from this (the submitting) side.
    void tell(DataType kind, int command, int rc, const string& text);
    string ownName() const;
    bool isOwnMachine(QvMachine* m) const;

    int retry_count = 0;
    int retry_max = RETRIES;
    int current_schedd = 0;
    SimpleVector<QvMachine*> schedd_list;
    ScheddJob* schedd_job;
    WmJob* job = nullptr;
    ClusterInfo* clusterInfo = nullptr;
    string cmd_name;
    string message;
    string jid;
    string targetSchedd;
    int cmd;
};

class SubmitRemoteJobOutboundTransaction : public RemoteJobOutboundTransaction {
public:
    SubmitRemoteJobOutboundTransaction(int code, SocketType type, ScheddJob* sj, SimpleVector<QvMachine*>& list,
                                       string& name)
        : RemoteJobOutboundTransaction(code, type, sj, list, name) {}
    void do_command() override;
    int reQueueTx() override;

    int ack = 1;

private:
    void exchange();
};

class RemoteOnLocalOutboundTransaction : public RemoteJobOutboundTransaction {
public:
    RemoteOnLocalOutboundTransaction(int code, SocketType type, ScheddJob* sj, SimpleVector<QvMachine*>& list,
                                     string& name, QvMachine* own)
        : RemoteJobOutboundTransaction(code, type, sj, list, name), myMachine(own) {}
    RemoteOnLocalOutboundTransaction(RemoteJobOutboundTransaction& other, QvMachine* own)
        : RemoteJobOutboundTransaction(other), myMachine(own) {}
    void do_command() override;

    QvMachine* myMachine;

private:
    void takeIn();
};

class ForwardRemoteJobOutboundTransaction : public RemoteJobOutboundTransaction {
public:
    ForwardRemoteJobOutboundTransaction(int code, SocketType type, ScheddJob* sj, SimpleVector<QvMachine*>& list,
                                        string& name)
        : RemoteJobOutboundTransaction(code, type, sj, list, name) {}
    void do_command() override;
    int reQueueTx() override;

private:
    void exchange();
    void failed();
};

#endif

// A job of another cluster arriving (RemoteJobCmd, 137, on an inbound
// job-queue daemon): decided on, inserted and acknowledged in phases, its
// executables and job command file received, its owner settled as this
// cluster's account, the job command file parsed again as that owner, its
// cluster input files received, and the job taken in. Taken only from an
// outbound host of a configured remote cluster; that cluster, never the one
// written inside the job, is the sending cluster. Every refusal after the
// insertion leaves nothing of the job here.
#ifndef QV_SCHEDD_REMOTE_JOB_INBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_JOB_INBOUND_TRANSACTION_H

#include <condition_variable>
#include <list>
#include <mutex>

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class ClusterInfo;
class QvMachine;
class ScheddJob;
class WmJob;

class RemoteJobInboundTransaction : public InboundTransAction {
public:
    // While one exists for a job id, another waits for it: two receptions
    // of the same job run one after the other.
    class InboundRemoteJobList {
    public:
        explicit InboundRemoteJobList(const string& id);
        ~InboundRemoteJobList();
        InboundRemoteJobList(const InboundRemoteJobList&) = delete;
        InboundRemoteJobList& operator=(const InboundRemoteJobList&) = delete;

        // Made once, by the daemon's constructor; later calls change nothing.
        static void init();
        // Adds `id` unless present: whether it did.
        static bool tryAddJob(const string& id);
        // Waits until `id` can be added.
        static void addJob(const string& id);
        static void removeJob(const string& id);

    private:
        struct Receiving {
            std::mutex lock;
            std::condition_variable removed;
            std::list<string> ids;
        };
        static Receiving* receiving;
        string jid;
    };

    RemoteJobInboundTransaction(QvStream& stream, Machine* machine);
    void do_command() override;

private:
    void receive();
    // The sender's remote cluster when it is one of its outbound hosts;
    // empty otherwise.
    string sendingCluster() const;
    // Return data with this transaction's command (origin: the remote side).
    void finalData(int rc, const string& text);
    void intermediateData(const string& text);
    void refuse(const string& text);
    void cleanupJob();
    void release();

    int ack = 1;
    int cmd = -1;
    string my_hostname;
    string jid;
    string message;
    QvMachine* myMachine = nullptr;
    ScheddJob* sj = nullptr;
    WmJob* job = nullptr;
    ClusterInfo* clusterInfo = nullptr;
    bool distributing = false;
    bool locked = false;
    const char* word = "qvsubmit";
};

// A job of this cluster forwarded to this outbound daemon (ForwardRemote-
// JobCmd, 138): job arrival on the stream, which sends it on. Only from a
// daemon of a machine of this cluster.
class ForwardRemoteJobInboundTransaction : public InboundTransAction {
public:
    ForwardRemoteJobInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    int commandFilter() override;
    void do_command() override;
};

#endif

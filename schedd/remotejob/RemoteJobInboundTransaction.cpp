/*
 * Takes in a job sent by another cluster's outbound Schedd, and hands a job forwarded within this
 * cluster to the daemon's arrival handling. For a remote job, do_command decodes it, holds its id
 * in a process-wide list so that a second reception of the same id waits, and calls receive. That
 * method alternates checks, acks and record reads on one stream, so its steps have to stay in the
 * order the peer sends and expects them. The members job, sj, locked, cmd and message carry the
 * state between steps, and release gives back the lock and reference once receive has returned.
 */
#include "RemoteJobInboundTransaction.h"

#include "ScheddJob.h"
#include "WmJob.h"
#include "config/MClusterLists.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/ReturnData.h"
#include "job/StepVars.h"
#include "process/SenderFilters.h"
#include "process/WmDaemon.h"
#include "thread/BlockingScope.h"
#include "thread/Thread.h"
#include "userproxy/UserProxyProcess.h"
#include "util/Dprintf.h"

namespace {

// Also the tag given to get_ref, rel_ref, Lock and UnLock, so each taking and its release carry
// the same name.
const char* const LABEL = "RemoteJobInboundTransaction::do_command";
const int MESSAGE_SET = 57;
// From this version on, the peer sends a distributing flag ahead of the job and reads a third ack.
// A peer at 179 does neither.
const int SCALE_ACROSS_VERSION = 180;

// Drops the proxy reference once, whichever path ends the reception.
struct ProxyReference {
    // Still null if startUserProxy set no proxy. This runs as receive returns, which is after any
    // cleanupJob call in it and before do_command calls release.
    ~ProxyReference() {
        if (proxy != nullptr) proxy->rel_ref("WmJob::startUserProxy");
    }
    UserProxyProcess* proxy = nullptr;
};

}  // namespace

// ---- InboundRemoteJobList ----------------------------------------------

RemoteJobInboundTransaction::InboundRemoteJobList::Receiving* RemoteJobInboundTransaction::InboundRemoteJobList::receiving =
    nullptr;

// The null test runs without a lock, so the first call has to come before receptions run on
// several threads.
void RemoteJobInboundTransaction::InboundRemoteJobList::init() {
    if (receiving == nullptr) receiving = new Receiving;
}

// Search and insertion happen under one hold of the lock, so two callers with the same id cannot
// both add it.
bool RemoteJobInboundTransaction::InboundRemoteJobList::tryAddJob(const string& id) {
    std::lock_guard<std::mutex> held(receiving->lock);
    for (const string& s : receiving->ids)
        if (s == id) return false;
    receiving->ids.push_back(id);
    return true;
}

void RemoteJobInboundTransaction::InboundRemoteJobList::addJob(const string& id) {
    BlockingScope blocked;
    std::unique_lock<std::mutex> held(receiving->lock);
    // wait gives up the lock while sleeping, so the whole list is searched again after each wake.
    // With two waiters for id a, the removal of a wakes both: the first adds a, the second finds
    // it present and sleeps again.
    for (;;) {
        bool present = false;
        for (const string& s : receiving->ids)
            if (s == id) present = true;
        if (!present) break;
        receiving->removed.wait(held);
    }
    receiving->ids.push_back(id);
}

void RemoteJobInboundTransaction::InboundRemoteJobList::removeJob(const string& id) {
    {
        std::lock_guard<std::mutex> held(receiving->lock);
        for (auto it = receiving->ids.begin(); it != receiving->ids.end(); ++it)
            if (*it == id) {
                // Erasing one entry is enough, because both ways of adding refuse an id that is
                // already in the list.
                receiving->ids.erase(it);
                break;
            }
    }
    // One condition variable serves the waiters of all ids. Waking a single one could pick a
    // waiter for another id, which would go back to sleep and leave the right one waiting.
    receiving->removed.notify_all();
}

// Construction blocks for as long as another holder of the same id exists. The id is copied into
// jid so that the destructor removes exactly what was added.
RemoteJobInboundTransaction::InboundRemoteJobList::InboundRemoteJobList(const string& id) : jid(id) {
    init();
    addJob(jid);
}

RemoteJobInboundTransaction::InboundRemoteJobList::~InboundRemoteJobList() { removeJob(jid); }

// ---- the reception -----------------------------------------------------

RemoteJobInboundTransaction::RemoteJobInboundTransaction(QvStream& s, Machine* m) : InboundTransAction(s, m) {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // Without a daemon, my_hostname stays empty and myMachine null; receive then refuses the job
    // before it uses either.
    if (daemon != nullptr) {
        my_hostname = daemon->myHostName();
        myMachine = daemon->ownMachine();
    }
}

// The answer comes from the connected machine and the configuration, not from the job. A host
// listed only under a cluster's inbound hosts lacks the outbound bit and gives an empty string, as
// does a missing machine.
string RemoteJobInboundTransaction::sendingCluster() const {
    if (machine == nullptr || remoteClusterScheddOnly(machine) != 0) return string();
    string cluster;
    if ((mclusterHostRoles(machine->getName(), cluster) & MCLUSTER_OUTBOUND_HOST) == 0) return string();
    return cluster;
}

// A distributed job gets no return data, so its sender learns the result from the acks alone. cmd
// is -1 until receive has told a move from a submission.
void RemoteJobInboundTransaction::finalData(int rc, const string& text) {
    if (distributing) return;
    QvNetProcess::sendSubmitReturnData(job, CMD_FROM_REMOTE_SCHEDD, FINAL_DATA, cmd, rc, text);
}

void RemoteJobInboundTransaction::intermediateData(const string& text) {
    if (distributing) return;
    QvNetProcess::sendSubmitReturnData(job, CMD_FROM_REMOTE_SCHEDD, INTERMEDIATE_DATA, cmd, 0, text);
}

// Logs the text and tells the submitter, but sends no ack and removes nothing. Each caller does
// those itself, with the ack code and the cleanup that fit its phase.
void RemoteJobInboundTransaction::refuse(const string& text) {
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, text.c_str());
    finalData(-1, text);
}

// For refusals once files may have been received. Refusals before that phase call terminateJob
// alone, as the spool holds nothing of the job yet.
void RemoteJobInboundTransaction::cleanupJob() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    daemon->clearSpoolDirectory(job, 1);
    daemon->terminateJob(job, 0, 0);
}

// Does nothing if receive left before the job was found. The lock goes before the reference,
// because sj may not outlive the reference.
void RemoteJobInboundTransaction::release() {
    if (sj == nullptr) return;
    if (locked) sj->UnLock(LABEL);
    locked = false;
    sj->rel_jobRef(LABEL);
    sj = nullptr;
}

void RemoteJobInboundTransaction::do_command() {
    string from = machine != nullptr ? machine->getName() : string();
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Receiving remote job from %s.\n", LABEL, from.c_str());
    stream->decode();
    if (remoteVersion() >= SCALE_ACROSS_VERSION) {
        int flag = 0;
        if (!stream->route(flag)) {
            dprintfx(D_ALWAYS, "SA: %s: Cannot receive distributing from outbound Schedd %s.\n", LABEL, from.c_str());
            return;
        }
        distributing = flag != 0;
    }
    // A failed decode and an element that is no job both leave job null. Either way the element is
    // discarded and the connection gets no ack.
    Element* element = nullptr;
    if (Element::route_decode(*stream, element)) job = dynamic_cast<WmJob*>(element);
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot receive job from outbound Schedd %s.\n", LABEL, from.c_str());
        Element::discard(element);
        return;
    }
    // This reference keeps job usable through receive, even after terminateJob, and is dropped
    // last.
    job->get_ref(LABEL);
    jid = job->id();
    dprintfx(D_MULTICLUSTER, "RemoteJobCmd: job %s is received.\n", jid.c_str());
    // Held to the end of this method, so a waiting reception of the same id goes on only after
    // this one has been taken in or cleaned up.
    InboundRemoteJobList guard(jid);
    dprintfx(D_MULTICLUSTER, "RemoteJobCmd: remote job submitting operation will be synchronized.\n");
    receive();
    release();
    job->rel_ref(LABEL);
}

// The ack codes depend on the phase. In the first ack 1 means go on and 2 to 6 refuse; from the
// executables up to the second ack 1 means go on and 0 refuses. The third turns this round: 0
// means the job was taken and 1 that it failed.
void RemoteJobInboundTransaction::receive() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    string from = machine != nullptr ? machine->getName() : string();
    string sender_cluster = sendingCluster();
    clusterInfo = job->clusterInfo();
    if (sender_cluster.empty() || clusterInfo == nullptr || daemon == nullptr) {
        // Only a remote cluster's outbound host sends jobs here.
        dprintfx(D_ALWAYS, "(MUSTER) %s: Job %s from %s is refused: the sender is no outbound host of a "
                           "configured cluster, or the job has no cluster information.\n",
                 LABEL, jid.c_str(), from.c_str());
        send_ack(5);
        return;
    }
    Step* first = job->steps()->first();
    // The flag is or-ed into the step's existing flags so that the others survive. A job without
    // steps has nowhere to carry it.
    if (distributing && first != nullptr)
        first->stepVars()->flags(first->stepVars()->flags() | StepVars::STEPVARS_FLAG_DISTRIBUTE);
    clusterInfo->sendingSchedd(from);
    // The sender's cluster, whatever the job says.
    clusterInfo->sendingCluster(sender_cluster);
    bool moved = clusterInfo->transferRequest() == 1;
    cmd = moved ? MoveJobCmd : JobArrivedCmd;
    word = moved ? "qvmovejob" : "qvsubmit";
    string prefix = string(word) + ": ";

    QvCluster* cluster = QvConfig::this_cluster;
    // Applies only to plain submissions; a moved or distributed job passes by. A missing
    // this_cluster counts as not being the main cluster. The return data is sent directly, not
    // through refuse, because it carries -1 as its command instead of cmd. Nothing has been
    // inserted yet, so nothing is terminated.
    if (cmd == JobArrivedCmd && !distributing && first != nullptr &&
        (first->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0 &&
        (cluster == nullptr || !cluster->isScaleAcrossMain())) {
        send_ack(2);
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 70,
                     "%1$s2539-895 Cluster %2$s and cluster %3$s do not have the same main scale-across cluster "
                     "configured.\n",
                     "", clusterInfo->sendingCluster().c_str(), clusterInfo->requestedCluster().c_str());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
        QvNetProcess::sendSubmitReturnData(job, CMD_FROM_REMOTE_SCHEDD, FINAL_DATA, -1, -1, message);
        return;
    }

    // The mapper runs before any lock is taken.
    int mapper_rc = 0;
    string mapped, mapper_message;
    // Without a mapper command, mapper_rc stays 0 and mapped empty, and mapUserCredential gets
    // them like that later. The submitting credential is preferred to the job's own as the source
    // of the user name.
    if (!WmDaemon::clusterUserMapperCommand().empty()) {
        Credential* sent = job->submittingCredential() ? job->submittingCredential() : job->credential();
        string user = sent != nullptr ? sent->userName() : string();
        string submitting = clusterInfo->submittingCluster();
        mapper_rc = daemon->userMapperProcess(user, submitting, mapped, mapper_message);
    }

    // Unlike the refusals below, this one does not call terminateJob, since this reception
    // inserted nothing. A second sending of an id that is already stored ends here with ack 3.
    if (daemon->insertJob(job, 0) != 0) {
        send_ack(3);
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 16,
                     "%s2539-841 The Schedd cannot insert job %s into the Schedd BTrees.\n", prefix.c_str(),
                     jid.c_str());
        refuse(message);
        return;
    }
    sj = daemon->findJob(jid);
    if (sj == nullptr) {
        send_ack(4);
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 18,
                     "%s2539-843 The Schedd cannot find the recently arrived job %s in the job tree. No further "
                     "processing of the job will occur.\n",
                     prefix.c_str(), jid.c_str());
        refuse(message);
        daemon->terminateJob(job, 0, 0);
        return;
    }
    // Held through the file phases until just before the proxy starts. locked mirrors it so that
    // release knows whether there is anything to unlock, and the two must change together.
    sj->Lock(LABEL);
    locked = true;
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Checking if this Schedd is in the drained state.\n", LABEL);
    ScheddState state = daemon->getScheddState();
    if (state == scheddDrained || state == scheddDraining) {
        send_ack(6);
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 19,
                     "%s2539-844 The selected inbound Schedd %s is in the drained state.\n", prefix.c_str(),
                     my_hostname.c_str());
        refuse(message);
        daemon->terminateJob(job, 0, 0);
        return;
    }
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) %s: Checking if this Schedd is an inbound Schedd for the sending cluster, %s, of job %s.\n",
             LABEL, sender_cluster.c_str(), jid.c_str());
    bool inbound = myMachine != nullptr && myMachine->amIInboundMachine(sender_cluster);
    // The text goes out here but the ack only further down, because the distributing branch in
    // between has its own ending. For a distributed job refuse merely logs.
    if (!inbound) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 20,
                     "%s2539-845 The selected inbound Schedd %s is not configured to receive remote jobs from "
                     "cluster %s.\n",
                     prefix.c_str(), my_hostname.c_str(), sender_cluster.c_str());
        refuse(message);
    }
    if (distributing) {
        // Scale-across distributions are taken by clusters configured for
        // them; this cluster's configuration names none yet.
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Checking if this Schedd allows scale-across jobs. Job %s.\n", LABEL,
                 jid.c_str());
        string name = WmDaemon::localClusterName();
        dprintfx(D_ALWAYS, "%s This cluster %s is not configured to allow scale-across jobs.\n", LABEL,
                 name.empty() ? "unknown" : name.c_str());
        send_ack(5);
        daemon->terminateJob(job, 0, 0);
        return;
    }
    if (!inbound) {
        send_ack(5);
        daemon->terminateJob(job, 0, 0);
        return;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Sending first ack.\n", LABEL);
    // With the ack undelivered there is no further exchange, so the job is dropped without return
    // data.
    if (!send_ack(ack)) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending ack to outbound Schedd for remote job %s.\n", LABEL,
                 jid.c_str());
        daemon->terminateJob(job, 0, 0);
        return;
    }
    // Spool files here are named by a key of this daemon's store.
    job->jobqueue_key = daemon->createCluster();
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Setting the jobqueue_key for job, %s, to %d.\n", LABEL, jid.c_str(),
             job->jobqueue_key);

    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Receiving executables.\n", LABEL);
    stream->decode();
    // Each phase starts by moving on to the peer's next record. A failure to do so is refused just
    // like a failed file.
    if (!stream->skiprecord() || !daemon->receiveSubmitExecutables(*stream, job)) {
        send_ack(0);
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 13,
                     "%s2539-838 The remote Schedd %s cannot receive the executables from the outbound Schedd for "
                     "job %s.\n",
                     prefix.c_str(), my_hostname.c_str(), jid.c_str());
        refuse(message);
        cleanupJob();
        return;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Receiving users JCF.\n", LABEL);
    // The flag record of the framework's job command file sending, then
    // the file; the re-parse needs the file.
    int jcf = 0;
    stream->decode();
    // The flag and the file are separate records. A flag of 0, meaning no file follows, is refused
    // like a read error.
    bool flagged = stream->skiprecord() && stream->route(jcf) && jcf != 0;
    if (!flagged || !stream->skiprecord() || !daemon->receiveSubmitUsersJCF(*stream, job)) {
        send_ack(0);
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 14,
                     "%s2539-839 The remote Schedd %s cannot receive the user's JCF from the outbound Schedd for "
                     "job %s.\n",
                     prefix.c_str(), my_hostname.c_str(), jid.c_str());
        refuse(message);
        cleanupJob();
        return;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Calling mapUserCredential.\n", LABEL);
    // Null means the owner was accepted. Otherwise the result is a heap string with the reason,
    // which this method owns and deletes after use.
    if (string* refusal = daemon->mapUserCredential(sj, mapper_rc, mapped, mapper_message)) {
        send_ack(0);
        refuse(*refusal);
        delete refusal;
        cleanupJob();
        return;
    }
    // Read only after the mapping, so the exclude and include lists are checked against the
    // account name here and not the one sent. A job without a credential is checked under an empty
    // name.
    string owner = job->credential() != nullptr ? job->credential()->userName() : string();
    if (checkClusterUserExcludeInclude(owner, message) != 0) {
        send_ack(0);
        refuse(message);
        cleanupJob();
        return;
    }
    clusterInfo->appendScheddHistory(my_hostname);
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Calling resolvePathNames.\n", LABEL);
    sj->resolvePathNames();

    // The job is unlocked while the proxy starts, but the reference in sj is kept. A failure
    // before the lock is taken again leaves locked false, so release does not unlock twice.
    sj->UnLock(LABEL);
    locked = false;
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Executing qvuserproxy to reparse user's JCF.\n", LABEL);
    ProxyReference proxy;
    int rc;
    {
        // The proxy's messages name this daemon's machine, not the sender.
        Thread* thread = Thread::getThread();
        Machine* peer = thread != nullptr ? thread->remoteMachine() : nullptr;
        if (thread != nullptr) thread->remoteMachine(myMachine);
        string parm("-w");
        message = string();
        rc = job->startUserProxy(*stream, message, &proxy.proxy, parm);
        // Put back before rc is looked at, so that the failure path below also runs with the real
        // peer. An early return between the two assignments would leave the thread naming the
        // wrong machine.
        if (thread != nullptr) thread->remoteMachine(peer);
    }
    if (rc != 0) {
        ack = 0;
        dprintfx(D_ALWAYS, "(MUSTER) %s: Sending ack %d to sender.\n", LABEL, ack);
        send_ack(0);
        refuse(message);
        cleanupJob();
        return;
    }
    // Text with a zero rc is passed on as intermediate data. It is cleared afterwards because the
    // check after the input files would otherwise send it a second time.
    if (!message.empty()) {
        intermediateData(message);
        message = string();
    }
    sj->Lock(LABEL);
    locked = true;
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Setting job's scheddHost to %s.\n", LABEL, my_hostname.c_str());
    job->host(my_hostname);
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Sending second ack.\n", LABEL);
    if (!send_ack(ack)) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending ack to outbound Schedd for remote job %s.\n", LABEL,
                 jid.c_str());
        cleanupJob();
        return;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Receiving cluster input files.\n", LABEL);
    rc = job->receiveClusterInputFiles(proxy.proxy, *stream, message);
    // -1 is only logged, with no return data. Other nonzero results tell the submitter, clean up,
    // and then close the connection.
    if (rc == -1) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
        cleanupJob();
        return;
    }
    if (rc != 0) {
        refuse(message);
        cleanupJob();
        if (FileDesc* fd = stream->fileDesc()) fd->close();
        return;
    }
    if (!message.empty()) intermediateData(message);
    bool third = remoteVersion() >= SCALE_ACROSS_VERSION;
    if (daemon->processRemoteJob(sj, message) != 0) {
        finalData(-1, message);
        cleanupJob();
        // The ack comes after the return data and the cleanup, so a peer that reads 1 here finds
        // the removal already done.
        if (third) {
            dprintfx(D_MULTICLUSTER, "SA %s: Sending third ack.\n", LABEL);
            send_ack(1);
        }
        return;
    }
    if (third) {
        dprintfx(D_MULTICLUSTER, "SA %s: Sending third ack.\n", LABEL);
        // The result is ignored, because the job has been taken in by now and a lost ack does not
        // undo that.
        send_ack(0);
    }
}

int ForwardRemoteJobInboundTransaction::commandFilter() { return thisClusterMachineOnly(machine); }

// The stream is passed on with nothing read from it, so the arrival code sees the job from its
// start.
void ForwardRemoteJobInboundTransaction::do_command() {
    if (WmDaemon::theWmDaemon != nullptr) WmDaemon::theWmDaemon->jobArrivedFromSubmit(*stream);
}

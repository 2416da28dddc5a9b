/*
 * Sends a job to another job-queue daemon, or takes it in on the spot when this machine is next in
 * the list, and then settles what becomes of the local copy. Each do_command sets targetSchedd and
 * status. In the two variants that use the connection, status stays 0 until the first ack is read,
 * and a failure after that is not tried again. Attempts that never get so far come back through
 * reInit, which counts them and asks reQueueTx for the next entry of schedd_list, so
 * current_schedd and retry_count are shared between the two. The outcome reaches the submitter
 * through tell, and cleanupJob removes, holds or keeps the job.
 */
#include "RemoteJobOutboundTransaction.h"

#include <cstdlib>

#include "multicluster/RemoveMovedJobOutboundTransaction.h"
#include "ScheddJob.h"
#include "WmJob.h"
#include "config/MClusterLists.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/QvHoldParms.h"
#include "process/WmDaemon.h"
#include "userproxy/UserProxyProcess.h"
#include "util/Dprintf.h"

namespace {

// Besides heading log lines, this is the tag under which job references and locks are taken and
// dropped, so the get and release calls have to use the same one.
const char* const LABEL = "RemoteJobOutboundTransaction";
const int MESSAGE_SET = 57;
// Lowest peer protocol version that takes part in the extra steps of the submit exchange: the
// distributing flag at the start and the third ack at the end.
const int SCALE_ACROSS_VERSION = 180;

}  // namespace

// ---- the base ----------------------------------------------------------

RemoteJobOutboundTransaction::RemoteJobOutboundTransaction(int code, SocketType type, ScheddJob* sj,
                                                           SimpleVector<QvMachine*>& list, string& name)
    : OutboundTransAction(code, type), schedd_list(list), schedd_job(sj), cmd_name(name) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
    // Keeps the job alive for as long as the transaction exists, since job and clusterInfo are
    // plain pointers into it. The destructor drops the reference.
    schedd_job->get_jobRef(LABEL);
    job = sj->_job;
    if (job != nullptr) {
        clusterInfo = job->clusterInfo();
        jid = job->id();
    }
    // cmd is the command code put into most of the return data, not the code sent to the peer. A
    // transfer request of 1 gives MoveJobCmd; any other value, or a job without cluster info,
    // gives JobArrivedCmd.
    cmd = clusterInfo != nullptr && clusterInfo->transferRequest() == 1 ? MoveJobCmd : JobArrivedCmd;
}

// The copy takes a job reference of its own, so the original may be destroyed while the copy is
// still queued. job, clusterInfo, jid and cmd are worked out again from the job rather than
// copied.
RemoteJobOutboundTransaction::RemoteJobOutboundTransaction(RemoteJobOutboundTransaction& o)
    : OutboundTransAction(o.command, o.socket_type), current_schedd(o.current_schedd), schedd_list(o.schedd_list),
      schedd_job(o.schedd_job), cmd_name(o.cmd_name) {
    origin = QV_XactSchedd;
    destination = QV_XactSchedd;
    schedd_job->get_jobRef(LABEL);
    job = schedd_job->_job;
    if (job != nullptr) {
        clusterInfo = job->clusterInfo();
        jid = job->id();
    }
    cmd = clusterInfo != nullptr && clusterInfo->transferRequest() == 1 ? MoveJobCmd : JobArrivedCmd;
}

RemoteJobOutboundTransaction::~RemoteJobOutboundTransaction() { schedd_job->rel_jobRef(LABEL); }

// The result is that of the machine's queue call, or 0 when the list has no usable entry at the
// current position. After that 0 the transaction may be gone, so a caller without its own
// reference must not touch it.
int RemoteJobOutboundTransaction::queueOnCurrent() {
    QvMachine* target = current_schedd < schedd_list.size() ? schedd_list[current_schedd] : nullptr;
    if (target != nullptr) return target->queueMClusterSchedd(this);
    get_ref(LABEL);  // nowhere to go: released here
    rel_ref(LABEL);
    return 0;
}

string RemoteJobOutboundTransaction::ownName() const {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    return daemon != nullptr ? daemon->myHostName() : string();
}

bool RemoteJobOutboundTransaction::isOwnMachine(QvMachine* m) const {
    return m != nullptr && m->getName() == ownName();
}

// The return codes used with it here are 0 for progress, sent as intermediate data, and for final
// data -1 when a step failed or was refused and -2 when no daemon could be reached.
void RemoteJobOutboundTransaction::tell(DataType kind, int command_code, int rc, const string& text) {
    QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, kind, command_code, rc, text);
}

OutboundTransAction::ReInitRC_t RemoteJobOutboundTransaction::reInit(int) {
    // The count is raised before the test, so with retry_max at 5 the first five failures give
    // RETRY and the sixth (6 <= 5 is false) moves on, which makes six attempts per daemon.
    if (++retry_count <= retry_max) return RETRY;
    // The name has to be read before reQueueTx runs, because that call advances current_schedd and
    // may empty the list.
    string name = current_schedd < schedd_list.size() && schedd_list[current_schedd] != nullptr
                      ? schedd_list[current_schedd]->getName()
                      : string();
    dprintfx(D_ALWAYS, "(MUSTER) RemoteJobOutboundTransaction: Failed to send remote job %s to Schedd on %s, %d times.\n",
             jid.c_str(), name.c_str(), retry_count);
    // Non-zero means the job has been passed on, and the value is itself the reInit code to
    // return. Only 0, no daemon left, goes on to the final report below.
    if (int next = reQueueTx()) return (ReInitRC_t)next;
    string prefix = cmd_name + ": ";
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 12, "%s2539-837 The job %s failed to connect to the remote Schedd.\n",
                 prefix.c_str(), jid.c_str());
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
    tell(FINAL_DATA, cmd, -2, message);
    if (distributing) {
        dprintfx(D_ALWAYS, "SA: distributing scale across job failed\n");
        reportDistributeFail(cluster_name, 0);
    } else {
        cleanupJob(-1);
    }
    return DEQUEUE;
}

// Three outcomes. A move whose host is this daemon keeps the job, putting it on hold if status is
// non-zero. A move hosted elsewhere loses the copy here, and on failure the host is told first.
// Any other job is simply removed, whatever the status.
void RemoteJobOutboundTransaction::cleanupJob(int status) {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr || job == nullptr) return;
    bool moved = clusterInfo != nullptr && clusterInfo->transferRequest() == 1;
    bool holder = job->host() == ownName();
    if (moved && holder) {
        // A move's job stays on the daemon that holds it.
        if (status != 0) {
            string id = jid;
            daemon->holdJob(id, QV_HOLD_REL_MOVE_JOB);
        }
        return;
    }
    if (moved && status != 0) {
        Machine* home = Machine::get_machine(job->host().c_str());
        if (home == nullptr) {
            dprintfx(D_ALWAYS, "(MUSTER) %s: Could not obtain machine object for host %s.\n", LABEL,
                     job->host().c_str());
        } else if (QvMachine* m = dynamic_cast<QvMachine*>(home)) {
            // The -1 travels with the job id to the daemon named as the job's host, which still
            // has the job after a failed move. With status 0 no such notice is queued.
            m->queueSchedd(new RemoveMovedJobOutboundTransaction(jid, -1));
        }
    }
    // Clearing the spool takes the job as its argument, so it comes before the job is terminated.
    daemon->clearSpoolDirectory(job, 1);
    daemon->terminateJob(job, 0, 0);
}

// Does nothing unless distributing is set, so callers may call it unconditionally and test the
// flag only for the cleanup that applies to an ordinary job.
void RemoteJobOutboundTransaction::reportDistributeFail(const string& cluster, int reason) {
    if (!distributing) return;
    // The central manager's report of a failed distribution comes with the
    // scale-across steps; until then nothing distributes.
    dprintfx(D_ALWAYS, "SA: distribution of job %s to cluster %s failed, reason %d.\n", jid.c_str(), cluster.c_str(),
             reason);
}

// ---- RemoteJobCmd ------------------------------------------------------

void SubmitRemoteJobOutboundTransaction::do_command() {
    QvMachine* target = current_schedd < schedd_list.size() ? schedd_list[current_schedd] : nullptr;
    targetSchedd = target != nullptr ? target->getName() : string();
    // The route flag is set on the stream before anything is routed, since the job is encoded
    // through this same stream in exchange.
    stream->routeFlag(routeFlag());
    dprintfx(D_MULTICLUSTER | D_JOB, "(MUSTER) %s: Sending job %s to remote Schedd %s.\n", LABEL, jid.c_str(),
             targetSchedd.c_str());
    // The lock is taken and dropped here, around the whole conversation, because exchange returns
    // from many places and would otherwise have to unlock at each of them.
    schedd_job->Lock(LABEL);
    // Set on every attempt, as the same object is run again on a retry. It stays 0 on each return
    // in exchange before the first ack has been read.
    status = 0;
    exchange();
    schedd_job->UnLock(LABEL);
}

// Order on the wire: flag (peers from 180), job, first ack, executables, JCF, second ack, cluster
// input files, third ack (peers from 180). A distributed job skips the executables and the input
// files. The acks do not share a meaning: the first accepts only 1, the second fails only on 0,
// and the third succeeds only on 0.
void SubmitRemoteJobOutboundTransaction::exchange() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // A daemon not heard from yet speaks this release's protocol: the
    // receiver knows ours from the header and reads by it.
    int peer = remoteVersion();
    // With a peer of 179 neither the flag nor the third ack is used; with 180 both are. An unknown
    // version (negative) counts as our own. The two steps must hang on the same test, or one side
    // would wait for data the other never sends.
    bool peer180 = (peer < 0 ? QV_PROTOCOL_VERSION : peer) >= SCALE_ACROSS_VERSION;
    stream->encode();
    int flag = distributing ? 1 : 0;
    if (peer180 && !stream->route(flag)) {
        dprintfx(D_ALWAYS, "SA: %s: Cannot send distributing to remote Schedd %s.\n", LABEL, targetSchedd.c_str());
        return;
    }
    Element* element = job;
    if (!stream->route(element)) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending remote job %s to remote Schedd %s.\n", LABEL, jid.c_str(),
                 targetSchedd.c_str());
        return;
    }
    // Ends the record and sends it on, which has to happen before the stream is turned to decode,
    // as the peer answers only once it has the job.
    if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error sending endofrecord.\n", LABEL);
        return;
    }
    dprintfx(D_MULTICLUSTER, "%s: Receiving first ack.\n", LABEL);
    stream->decode();
    int got = -1;
    if (receive_ack(got) <= 0) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot receive acknowledgement for job %s from remote inbound Schedd.\n",
                 LABEL, jid.c_str());
        return;
    }
    // From here on the attempt reached the daemon: no retry.
    status = 1;
    if (got != 1) {
        // reason reaches reportDistributeFail and so matters only while distributing. Failure to
        // insert (3) and the drained state (6) give 1; the other refusals leave it 0.
        int reason = 0;
        switch (got) {
            case 2:
                dprintfx(D_ALWAYS, "(MUSTER) %s: Remote Schedd %s received an invalid copy of Job %s.\n", LABEL,
                         targetSchedd.c_str(), jid.c_str());
                break;
            case 3:
                dprintfx(D_ALWAYS, "(MUSTER) %s: Remote Schedd %s was unable to insert Job %s into its Schedd BTrees.\n",
                         LABEL, targetSchedd.c_str(), jid.c_str());
                reason = 1;
                break;
            case 4:
                dprintfx(D_ALWAYS,
                         "(MUSTER) %s: Remote Schedd %s was unable to find recently arrived job %s in its job tree.\n",
                         LABEL, targetSchedd.c_str(), jid.c_str());
                break;
            case 5:
                dprintfx(D_ALWAYS | D_CATALOG, 1, 135,
                         "%1$s: 2512-258 Remote Schedd %2$s is not configured as an inbound_hosts for this cluster.\n",
                         "qvsubmit", targetSchedd.c_str());
                break;
            case 6:
                dprintfx(D_ALWAYS, "(MUSTER) %s: Remote Schedd %s is in the drained state.\n", LABEL,
                         targetSchedd.c_str());
                reason = 1;
                break;
            // An unlisted value, 0 included, gets no log line of its own but is still a refusal:
            // the code after the switch cleans up and returns.
            default:
                break;
        }
        reportDistributeFail(cluster_name, reason);
        // Failure status: a move held by this daemon goes on hold, and any other job loses its
        // copy here. The other daemons in the list are not tried, because status is already 1.
        if (!distributing) cleanupJob(-1);
        return;
    }
    string prefix = cmd_name + ": ";
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 2, 184, "Job %1$s assigned to remote inbound Schedd %2$s.\n",
                 jid.c_str(), targetSchedd.c_str());
    string spool = daemon->spoolDirectory();
    if (!distributing) {
        tell(INTERMEDIATE_DATA, command, 0, message);
        dprintfx(D_MULTICLUSTER, "%s: Sending executables.\n", LABEL);
        // Executables go before the JCF, and the peer acknowledges both with the single second
        // ack, so a failure on our side has to end the exchange here.
        if (!daemon->sendExecutablesFromSpool(*stream, job, spool)) {
            dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 13,
                         "%s2539-838 The remote Schedd %s cannot receive the executables from the outbound Schedd "
                         "for job %s.\n",
                         prefix.c_str(), targetSchedd.c_str(), jid.c_str());
            dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
            tell(FINAL_DATA, cmd, -1, message);
            cleanupJob(-1);
            return;
        }
    }
    dprintfx(D_MULTICLUSTER, "%s: Sending the user's JCF.\n", LABEL);
    if (!daemon->sendUsersJCF(*stream, job, spool)) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 14,
                     "%s2539-839 The remote Schedd %s cannot receive the user's JCF from the outbound Schedd for job "
                     "%s.\n",
                     prefix.c_str(), targetSchedd.c_str(), jid.c_str());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
        if (distributing) {
            reportDistributeFail(cluster_name, 0);
        } else {
            tell(FINAL_DATA, cmd, -1, message);
            cleanupJob(-1);
        }
        return;
    }
    stream->decode();
    got = -1;
    // Without a readable ack it is unknown how far the peer got, so the job is neither cleaned up
    // nor reported here. status is already 1, so there is no retry either.
    if (receive_ack(got) <= 0) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) %s: Cannot receive acknowledgement for job %s executables from remote inbound Schedd.\n",
                 LABEL, jid.c_str());
        return;
    }
    // Only 0 is a failure at this point; a value such as 3, which refused the job in the first
    // ack, would pass.
    if (got == 0) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) %s: Received an ack indicating the remote inbound Schedd encountered an error during "
                 "routing of data for remote job %s.\n",
                 LABEL, jid.c_str());
        reportDistributeFail(cluster_name, 0);
        if (!distributing) cleanupJob(-1);
        return;
    }
    if (!distributing) {
        dprintfx(D_MULTICLUSTER, "%s: Sending cluster input files.\n", LABEL);
        // message still holds the assigned text from above. It is emptied so that what is logged
        // or told afterwards comes from the file transfer alone.
        message = string();
        stream->encode();
        int rc = job->sendClusterInputFiles(*stream, message);
        // -1 is only logged and cleaned up. Any other non-zero result is also told to the
        // submitter as final data, and the connection is closed.
        if (rc == -1) {
            dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
            cleanupJob(0);
            return;
        }
        if (rc != 0) {
            dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
            tell(FINAL_DATA, cmd, -1, message);
            cleanupJob(0);
            if (FileDesc* fd = stream->fileDesc()) fd->close();
            return;
        }
    }
    // The outcome of this ack does not decide about the local copy: for an ordinary job, a missing
    // or non-zero one is logged and control still reaches the cleanup below.
    if (peer180) {
        dprintfx(D_MULTICLUSTER, "%s: Receiving third ack.\n", LABEL);
        stream->decode();
        got = -1;
        if (receive_ack(got) <= 0) {
            dprintfx(D_ALWAYS, "SA: %s: Cannot receive acknowledgement for job %s from remote inbound Schedd.\n",
                     LABEL, jid.c_str());
        } else if (got != 0) {
            dprintfx(D_ALWAYS, "SA: %s: Remote Schedd %s was unable to process Remote Job %s\n", LABEL,
                     targetSchedd.c_str(), jid.c_str());
            reportDistributeFail(cluster_name, 0);
        }
    }
    // The job now lives on the other cluster.
    if (!distributing) cleanupJob(0);
}

// With the list hostC, hostE a failure on hostC moves the position from 0 to 1 and queues on
// hostE; a failure there makes it 2, which is the list size, and gives 0.
int SubmitRemoteJobOutboundTransaction::reQueueTx() {
    if (++current_schedd >= schedd_list.size()) return 0;
    QvMachine* next = schedd_list[current_schedd];
    if (isOwnMachine(next)) {
        WmDaemon* daemon = WmDaemon::theWmDaemon;
        QvMachine* own = daemon != nullptr ? daemon->ownMachine() : nullptr;
        // The list is emptied before the copy is made, so the local transaction starts with no
        // daemons to fall back on. It also inherits the base reQueueTx, which returns 0.
        schedd_list.clear();
        current_schedd = 0;
        RemoteOnLocalOutboundTransaction* local = new RemoteOnLocalOutboundTransaction(*this, own);
        if (own != nullptr) own->queueLocalTransaction(local);
        return REMOVE;
    }
    // The next daemon gets its full number of attempts. Without the reset the count would already
    // be past retry_max and one failure would move on.
    retry_count = 0;
    next->queueMClusterSchedd(this);
    return REMOVE;
}

// ---- the local variant -------------------------------------------------

void RemoteOnLocalOutboundTransaction::do_command() {
    // Set before any work: the job is already here, so there is nothing a retry could deliver, and
    // takeIn reports its own failures.
    status = 1;
    takeIn();
}

// Does in one process what a receiving daemon does: maps the user, checks that user against the
// cluster's lists, reparses the JCF through the proxy, copies the input files and hands the job to
// processRemoteJob. Each failure sends final data and disposes of the job, and the job lock is
// dropped before that disposal.
void RemoteOnLocalOutboundTransaction::takeIn() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    targetSchedd = ownName();
    // The user mapper needs the name the job was submitted under, so the submitting credential is
    // preferred and the current one serves only when there is none.
    Credential* sent = job->submittingCredential() ? job->submittingCredential() : job->credential();
    string user = sent != nullptr ? sent->userName() : string();
    string cluster = clusterInfo != nullptr ? clusterInfo->submittingCluster() : string();
    if (clusterInfo != nullptr) clusterInfo->sendingSchedd(targetSchedd);
    int mapper_rc = 0;
    string mapped, mapper_message;
    // Runs before the job is locked, so the lock is not held while the mapper works. With no
    // mapper command configured, mapper_rc stays 0 and mapped stays empty, and mapUserCredential
    // gets them like that.
    if (!WmDaemon::clusterUserMapperCommand().empty())
        mapper_rc = daemon->userMapperProcess(user, cluster, mapped, mapper_message);

    schedd_job->Lock(LABEL);
    // With no cluster info there is no transfer request to consult, so the job is removed outright
    // instead of going through cleanupJob.
    if (clusterInfo == nullptr) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 15,
                     "%s2539-840 A remote job, %s, received by inbound Schedd %s is not valid.\n", "", jid.c_str(),
                     targetSchedd.c_str());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
        tell(FINAL_DATA, -1, -1, message);
        schedd_job->UnLock(LABEL);
        daemon->clearSpoolDirectory(job, 1);
        daemon->terminateJob(job, 0, 0);
        return;
    }
    // Null means the mapping was accepted. A non-null string is the refusal text and belongs to
    // this method, which deletes it after the last use in tell.
    if (string* refusal = daemon->mapUserCredential(schedd_job, mapper_rc, mapped, mapper_message)) {
        schedd_job->UnLock(LABEL);
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, refusal->c_str());
        tell(FINAL_DATA, cmd, -1, *refusal);
        delete refusal;
        cleanupJob(0);
        return;
    }
    // Read after mapUserCredential, so the check applies to the user the mapping has left on the
    // job and not to the one who submitted it.
    string owner = job->credential() != nullptr ? job->credential()->userName() : string();
    if (checkClusterUserExcludeInclude(owner, message) != 0) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
        tell(FINAL_DATA, cmd, -1, message);
        schedd_job->UnLock(LABEL);
        cleanupJob(0);
        return;
    }
    // Recorded only once both the mapping and the user check have passed, so a refused job does
    // not get this daemon in its history.
    clusterInfo->appendScheddHistory(targetSchedd);
    schedd_job->resolvePathNames();
    schedd_job->UnLock(LABEL);

    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Executing qvuserproxy to reparse user's JCF.\n", LABEL);
    // Nothing crosses a connection here: the proxy is handed a stream over
    // memory that carries nothing.
    datum nothing = {nullptr, 0};
    QvStream unused(&nothing, XDR_ENCODE);
    // Stays null if no proxy is handed back. Otherwise it comes with a reference that is released
    // once at the end, on the failure paths too.
    UserProxyProcess* proxy = nullptr;
    string parm("-rw");
    message = string();
    int rc = job->startUserProxy(unused, message, &proxy, parm);
    if (rc != 0) {
        tell(FINAL_DATA, cmd, -1, message);
        cleanupJob(0);
    } else {
        // Text from a successful step is passed on as progress and then cleared, so that the next
        // step's message does not repeat it.
        if (!message.empty()) {
            tell(INTERMEDIATE_DATA, cmd, 0, message);
            message = string();
        }
        // The lock was dropped while the proxy was started and is taken again for the changes to
        // the job that follow.
        schedd_job->Lock(LABEL);
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Setting job's scheddHost to %s.\n", LABEL, targetSchedd.c_str());
        // cleanupJob compares the job's host with this daemon's name, so this assignment affects
        // which branch it takes for a move.
        job->host(targetSchedd);
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Copying local cluster input files.\n", LABEL);
        if (job->copyLocalClusterInputFiles(proxy, message) != 0) {
            dprintfx(D_ALWAYS, "(MUSTER) %s: %s", LABEL, message.c_str());
            tell(FINAL_DATA, cmd, -1, message);
            schedd_job->UnLock(LABEL);
            cleanupJob(0);
        } else {
            if (!message.empty()) {
                tell(INTERMEDIATE_DATA, cmd, 0, message);
                message = string();
            }
            if (daemon->processRemoteJob(schedd_job, message) != 0) {
                tell(FINAL_DATA, cmd, -1, message);
                schedd_job->UnLock(LABEL);
                cleanupJob(0);
            } else {
                // Success calls no cleanup, unlike the variants that send the job away: this
                // daemon is where the job now lives.
                dprintfToBuf(message, D_ALWAYS | D_CATALOG, 2, 184, "Job %1$s assigned to remote inbound Schedd %2$s.\n",
                             jid.c_str(), targetSchedd.c_str());
                tell(INTERMEDIATE_DATA, -1, 0, message);
                schedd_job->UnLock(LABEL);
            }
        }
    }
    free(nothing.dptr);
    if (proxy != nullptr) proxy->rel_ref("WmJob::startUserProxy");
}

// ---- ForwardRemoteJobCmd -----------------------------------------------

void ForwardRemoteJobOutboundTransaction::do_command() {
    QvMachine* target = current_schedd < schedd_list.size() ? schedd_list[current_schedd] : nullptr;
    targetSchedd = target != nullptr ? target->getName() : string();
    stream->routeFlag(routeFlag());
    dprintfx(D_MULTICLUSTER, "(MUSTER) ForwardRemoteJobOutboundTransaction: Job %s queued to Schedd %s.\n",
             jid.c_str(), targetSchedd.c_str());
    // Reset on each attempt, and raised to 1 in exchange once the first ack has been read.
    status = 0;
    exchange();
}

// Common ending for a refused or broken exchange after the first ack. The submitter gets a general
// error text, while the exact cause goes only to the log, written by the caller beforehand.
void ForwardRemoteJobOutboundTransaction::failed() {
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 2, 189, "%1$s: 2512-374 Error occured processing remote job %2$s.\n",
                 cmd_name.c_str(), jid.c_str());
    dprintfx(D_ALWAYS, "(MUSTER) ForwardRemoteJobOutboundTransaction: %s", message.c_str());
    tell(FINAL_DATA, -1, -1, message);
    cleanupJob(-1);
}

// Shorter than the submit exchange: job, first ack, executables, JCF, second ack. It sends no
// distributing flag or cluster input files and waits for no third ack, whatever version the peer
// has.
void ForwardRemoteJobOutboundTransaction::exchange() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    const char* prefix = "(MUSTER) ForwardRemoteJobOutboundTransaction: ";
    stream->encode();
    Element* element = job;
    if (!stream->route(element)) {
        dprintfx(D_ALWAYS, "%sError sending remote job %s to Schedd %s.\n", prefix, jid.c_str(), targetSchedd.c_str());
        return;
    }
    if (!stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "%sError sending endofrecord.\n", prefix);
        return;
    }
    stream->decode();
    int got = -1;
    if (receive_ack(got) <= 0) {
        dprintfx(D_ALWAYS, "%sCannot receive acknowledgement for job %s from Schedd.\n", prefix, jid.c_str());
        return;
    }
    status = 1;
    // As in the submit exchange, only 1 lets the transfer go on, while the second ack below fails
    // only on 0.
    if (got != 1) {
        dprintfx(D_ALWAYS, "%sReceived ack %d indicating an error from the Schedd.\n", prefix, got);
        failed();
        return;
    }
    string spool = daemon->spoolDirectory();
    if (!daemon->sendExecutablesFromSpool(*stream, job, spool)) {
        dprintfx(D_ALWAYS, "%sError routing executables.\n", prefix);
        failed();
        return;
    }
    dprintfx(D_MULTICLUSTER, "%s: Sending the user's JCF.\n", LABEL);
    if (!daemon->sendUsersJCF(*stream, job, spool)) {
        // Does not go through failed, because the submitter is sent this more specific text; the
        // cleanup is the same.
        string with = cmd_name + ": ";
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, MESSAGE_SET, 14,
                     "%s2539-839 The remote Schedd %s cannot receive the user's JCF from the outbound Schedd for job "
                     "%s.\n",
                     with.c_str(), targetSchedd.c_str(), jid.c_str());
        dprintfx(D_ALWAYS, "%s%s", prefix, message.c_str());
        tell(FINAL_DATA, -1, -1, message);
        cleanupJob(-1);
        return;
    }
    stream->decode();
    got = -1;
    if (receive_ack(got) <= 0) {
        dprintfx(D_ALWAYS, "%sCannot receive acknowledgement for job %s executables from remote inbound Schedd.\n",
                 prefix, jid.c_str());
        return;
    }
    if (got == 0) {
        dprintfx(D_ALWAYS, "%sReceived an ack indicating an error from the remote inbound Schedd.\n", prefix);
        failed();
        return;
    }
    // The outbound daemon has the job now: a submission's copy here goes
    // (a move's stays on the daemon that holds it).
    cleanupJob(0);
}

int ForwardRemoteJobOutboundTransaction::reQueueTx() {
    // The position is advanced before the first test, so the daemon that has just failed is never
    // picked again. This machine is passed over, since handing the job to itself would forward
    // nothing: with hostC, this machine and hostD, a failure at 0 goes straight to 2.
    do {
        ++current_schedd;
    } while (current_schedd < schedd_list.size() && isOwnMachine(schedd_list[current_schedd]));
    // Also reached when only entries for this machine were left; reInit then reports the failure
    // to the submitter.
    if (current_schedd >= schedd_list.size()) return 0;
    retry_count = 0;
    schedd_list[current_schedd]->queueMClusterSchedd(this);
    return REMOVE;
}

// The job-queue daemon's installation exits of the road between clusters:
// the cluster metric, which chooses a job's destination, and the cluster
// user mapper, which names the local owner of a job from another cluster.
#include <grp.h>
#include <string.h>

#include <cerrno>
#include <vector>

#include "ClusterExit.h"
#include "ScheddJob.h"
#include "WmJob.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "process/WmDaemon.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/UserLookup.h"

namespace {

// The message catalogue set of both exits. In the catalogued calls the number after it picks the
// message, 1 to 7 for 2539-826 to 2539-832, so number and default text have to stay paired.
const int EXIT_SET = 57;
// Fills the first %s of the metric's messages. The mapper's messages pass an empty string there,
// which lets cannotAccess serve both exits.
const char* const METRIC_PREFIX = "qvsubmit: ";
const char* const METRIC_EXIT = "cluster_metric";
const char* const MAPPER_EXIT = "cluster_user_mapper";

// Looked up anew on each call, so a change of this_cluster counts from the next job on. Without a
// cluster the answer is empty, which processClusterMetric and mapUserCredential take as "not
// configured".
string setting(const char* keyword) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster ? cluster->text(keyword) : string();
}

string errnoText(int error) {
    string text = strerror(error);
    return text.length() > 128 ? text.substr(0, 128) : text;
}

// Takes the error as a value because the caller must save errno right after the failed check;
// logging in between could change it.
void cannotAccess(string& message, const char* prefix, const char* exit, const string& command, int error) {
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, EXIT_SET, 1,
                 "%s2539-826 The Schedd cannot access the %s installation exit %s. errno=%d [%s].\n", prefix, exit,
                 command.c_str(), error, errnoText(error).c_str());
}

// The user gets this one text whether the thread did not start, the exit could not be spawned or
// the exit ended badly. Only the log lines tell these cases apart.
void metricInvocationFailed(string& message, const string& jid) {
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, EXIT_SET, 2,
                 "%s2539-827 The job %s requested %s decision, but an error occurred invoking the %s installation "
                 "exit.\n",
                 METRIC_PREFIX, jid.c_str(), METRIC_EXIT, METRIC_EXIT);
}

}  // namespace

string WmDaemon::clusterMetricCommand() { return setting("CLUSTER_METRIC"); }

string WmDaemon::clusterUserMapperCommand() { return setting("CLUSTER_USER_MAPPER"); }

string WmDaemon::localClusterName() {
    QvCluster* cluster = QvConfig::this_cluster;
    QvMCluster* own = cluster ? cluster->getMCluster() : nullptr;
    if (own == nullptr) return string();
    // The name is copied before the reference is released, since own may be gone after rel_ref.
    string name = own->getName();
    own->rel_ref(__func__);
    return name;
}

// Returns 0 once the metric thread is started, not when a cluster is chosen: the choice, and the
// report of a later failure, come from metricProcess on that thread. 3 means the job was refused
// here, with the reason in message and no thread running.
int WmDaemon::processClusterMetric(ScheddJob* sj, string& message) {
    string command = clusterMetricCommand();
    dprintfx(D_MULTICLUSTER, "(MUSTER) processClusterMetric: CLUSTER_METRIC=%s\n", command.c_str());
    const string& jid = sj->_job->id();
    if (command.empty()) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, EXIT_SET, 3,
                     "%s2539-828 The job %s requested %s decision, but the cluster is not configured for %s.\n",
                     METRIC_PREFIX, jid.c_str(), METRIC_EXIT, "CLUSTER_METRIC");
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        return 3;
    }
    if (ClusterExit::accessible(command) != 0) {
        // Saved before the logging below, which may overwrite errno.
        int error = errno;
        dprintfx(D_ALWAYS,
                 "(MUSTER) processClusterMetric: Cannot access cluster metric installation exit %s. Job not "
                 "submitted, errno=%d [%s].\n",
                 command.c_str(), error, strerror(error));
        cannotAccess(message, METRIC_PREFIX, METRIC_EXIT, command, error);
        return 3;
    }
    if (invokeClusterMetric(sj) != 0) {
        metricInvocationFailed(message, jid);
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        return 3;
    }
    return 0;
}

int WmDaemon::invokeClusterMetric(ScheddJob* sj) {
    if (sj == nullptr) {
        dprintfx(D_ALWAYS, "(MUSTER) invokeClusterMetric: ScheddJob is not valid. Cannot invoke CLUSTER_METRIC.\n");
        return 1;
    }
    // The thread's own hold on the job, taken before the start because the thread may run, and
    // even finish, before Thread::start returns here. metricThread releases it under the same
    // label.
    sj->get_jobRef("metricThread");
    int rc = Thread::start(Thread::default_attrs, metricThread, sj, 0, "metricThread");
    if (rc >= 0) {
        dprintfx(D_MULTICLUSTER, "(MUSTER) invokeClusterMetric: Thread TI-%d successfully started.\n", rc);
        return 0;
    }
    dprintfx(D_ALWAYS, "(MUSTER) invokeClusterMetric: Cannot start new thread to run metric for %s. rc = %d.\n",
             sj->_job->id().c_str(), rc);
    // No thread will release the reference, so it is dropped here, and only after the log line
    // above has read the job's id.
    sj->rel_jobRef("metricThread");
    return 1;
}

// Entry point of the started thread. The job stays valid throughout metricProcess because the
// reference from invokeClusterMetric is released last, also when there is no daemon object to do
// the work.
void WmDaemon::metricThread(void* arg) {
    ScheddJob* sj = static_cast<ScheddJob*>(arg);
    if (theWmDaemon != nullptr) theWmDaemon->metricProcess(sj);
    sj->rel_jobRef("metricThread");
}

// Runs the metric exit and waits for its answer, the first line it prints. Returns 0 with a
// non-empty name in chosen, or -1 with the reason in message; after -1 chosen may still hold what
// a failing exit printed, so callers must look at the result first.
int WmDaemon::chooseCluster(ScheddJob* sj, string& chosen, string& message) {
    WmJob* job = sj->_job;
    const string& jid = job->id();
    string command = clusterMetricCommand();
    chosen = string();
    // The exit's arguments are the job id, the number of requested clusters and then their names.
    // A job that asks for south and east gives: id, 2, south, east. Without a ClusterInfo the
    // count is 0 and no name follows.
    std::vector<string> args;
    args.push_back(jid);
    ClusterInfo* ci = job->clusterInfo();
    int n = ci ? ci->requestedClusterList().size() : 0;
    args.push_back(string(n));
    for (int i = 0; i < n; i++) args.push_back(ci->requestedClusterList()[i]);

    ClusterExit::Result result;
    if (ClusterExit::run(command, args, "Cluster Metric", result) != 0) {
        int error = errno;
        dprintfx(D_ALWAYS, "(MUSTER) %s: Process::open failed to spawn %s, errno=%d [%s].\n", __func__,
                 command.c_str(), error, strerror(error));
        metricInvocationFailed(message, jid);
        return -1;
    }
    if (dprintf_enabled(D_MULTICLUSTER)) {
        string list;
        // Starts at 2 to skip the job id and the count, which the line logs separately.
        for (int i = 2; i < static_cast<int>(args.size()); i++) list += args[i] + " ";
        dprintfx(D_MULTICLUSTER, "(MUSTER) metricProcess: invoked program %s with jobid %s, size %s, cluster list : %s\n",
                 command.c_str(), jid.c_str(), args[1].c_str(), list.c_str());
    }
    // A read error, or a non-zero exit code further down, fails the choice even if a cluster name
    // was printed.
    bool failed = result.read_failed;
    if (!result.output.empty()) {
        chosen = ClusterExit::firstLine(result.output);
        dprintfx(D_MULTICLUSTER, "(MUSTER) metricProcess: metric returned cluster %s.\n", chosen.c_str());
    }
    if (result.exit_code != 0) {
        metricInvocationFailed(message, jid);
        dprintfx(D_ALWAYS, "(MUSTER) metricProcess: %s", message.c_str());
        failed = true;
    }
    dprintfx(failed ? D_ALWAYS : D_MULTICLUSTER, "(MUSTER) metricProcess: metric program exited with %d\n",
             result.exit_code);
    if (failed) {
        // A read error alone has no text of its own.
        if (message.empty()) metricInvocationFailed(message, jid);
        return -1;
    }
    // The exit ended well but printed nothing, or an empty first line. An empty name must not get
    // through, as metricProcess would make it the job's destination.
    if (chosen.empty()) {
        dprintfToBuf(message, D_ALWAYS, "%s The %s installation exit returned NULL cluster name.\n", METRIC_PREFIX,
                     METRIC_EXIT);
        dprintfx(D_ALWAYS, "(MUSTER) metricProcess: %s", message.c_str());
        return -1;
    }
    return 0;
}

// Asks the mapper exit for the local name of one user and leaves it in mappedUserName. The name is
// not checked against the accounts here; mapUserCredential does that, and also turns down an empty
// one.
int WmDaemon::userMapperProcess(string& userName, string& cluster, string& mappedUserName, string& message) {
    string command = clusterUserMapperCommand();
    if (ClusterExit::accessible(command) != 0) {
        int error = errno;
        cannotAccess(message, "", MAPPER_EXIT, command, error);
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        return -1;
    }
    std::vector<string> args = {userName, cluster, string("1")};
    dprintfx(D_MULTICLUSTER, "(MUSTER) userMapperProcess: Invoking user mapper installation exit: %s \n",
             command.c_str());
    ClusterExit::Result result;
    if (ClusterExit::run(command, args, "Cluster User Mapper", result) != 0) {
        int error = errno;
        dprintfx(D_ALWAYS, "(MUSTER) %s: Process::open failed to spawn %s, errno=%d [%s].\n", __func__,
                 command.c_str(), error, strerror(error));
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, EXIT_SET, 5,
                     "%s2539-830 User mapping was requested for user name %s on cluster %s, but an error occurred "
                     "invoking the user mapper installation exit.\n",
                     "", userName.c_str(), cluster.c_str());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        return -1;
    }
    bool failed = false;
    // With no output mappedUserName keeps its old value, so the result has to be a failure. The
    // function still goes on, to log how the program ended.
    if (result.output.empty()) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, EXIT_SET, 6,
                     "%s2539-831 The Schedd did not receive the mapped user name from the user mapper program %s.\n",
                     "", command.c_str());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        failed = true;
    } else {
        mappedUserName = ClusterExit::firstLine(result.output);
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER) userMapperProcess: User mapper exit mapped user name %s from cluster %s to user name %s.\n",
                 userName.c_str(), cluster.c_str(), mappedUserName.c_str());
    }
    int status = result.status;
    // Splits the raw wait status: the low seven bits are the signal and 0x80 is the core dump
    // flag. A status of 139 (0x8b) logs termsig 11 and coredump 1.
    dprintfx(D_MULTICLUSTER, "(MUSTER) User Mapper program %s completed, termsig = %d, coredump = %d, retcode = %d\n",
             command.c_str(), status & 0x7f, (status & 0x80) ? 1 : 0, result.exit_code);
    if (result.exit_code < 0 && !failed) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, EXIT_SET, 7,
                     "%s2539-832 The user mapper program %s failed with rc = %d.\n", "", command.c_str(),
                     result.exit_code);
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message.c_str());
        failed = true;
    }
    return failed ? -1 : 0;
}

// Gives the job a credential built from this cluster's own account data. Returns nullptr on
// success, otherwise a newly allocated message that the caller has to delete. Without a configured
// mapper, mapper_rc and both strings are ignored.
string* WmDaemon::mapUserCredential(ScheddJob* sj, int mapper_rc, string mappedUserName,
                                    string userMapperMessage) {
    WmJob* job = sj->_job;
    // The owner is always this cluster's account of the name, never the
    // ids another cluster sent: without a mapper the submitting user's name.
    string name;
    if (clusterUserMapperCommand().empty()) {
        // The submitting credential comes first; the job's current one stands in only when there
        // is none.
        Credential* sent = job->submittingCredential() ? job->submittingCredential() : job->credential();
        if (sent != nullptr) name = sent->userName();
    } else {
        // The mapper has already failed and worded the reason, so its message is handed on
        // unchanged.
        if (mapper_rc != 0) return new string(userMapperMessage);
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: mapped user name is %s, message is %s, rc = %d\n", __func__,
                 mappedUserName.c_str(), userMapperMessage.c_str(), mapper_rc);
        name = mappedUserName;
    }
    int uid = -1, gid = -1;
    // Besides an unknown name this refuses uid 0, so a job from another cluster cannot become
    // root's, whether the name was mapped or sent. The ids start at -1, so a lookup that leaves
    // them unset is refused too.
    if (name.empty() || qv_getUserID(name.c_str(), uid, gid) != 0 || uid <= 0 || gid < 0) {
        string* message = new string;
        dprintfToBuf(*message, D_ALWAYS | D_CATALOG, EXIT_SET, 4,
                     "%s2539-829 The mapped user name %s for job %s is not a valid user on cluster %s.\n", "",
                     name.c_str(), job->id().c_str(), localClusterName().c_str());
        dprintfx(D_ALWAYS, "(MUSTER) %s: %s", __func__, message->c_str());
        return message;
    }
    Credential* owner = new Credential();
    owner->flags(0x2000);
    owner->userName(name);
    owner->uid(uid);
    owner->gid(gid);
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    // A group that cannot be looked up is no error: the owner keeps the numeric gid and gets no
    // group name.
    if (getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        owner->groupName(string(found->gr_name));
    job->credential(*owner);
    return nullptr;
}

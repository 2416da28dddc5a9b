/*
 * Moves the jobs of a failed daemon's spool to one target host and reports each through the
 * callback. After the administrator and request checks it opens the job store for writing, scans
 * the jobs into memory and opens the results listener. Each job is then sent, waited for, removed
 * from the spool if the outcome says so, and reported before the next one starts. The result is 0
 * only when no job was left with a nonzero code.
 */
#include "api/QvrMoveSpool.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "MoveSpoolJobsApiTransaction.h"
#include "MoveSpoolResults.h"
#include "api/ApiProcess.h"
#include "api/ControlCommand.h"
#include "config/Configuration.h"
#include "fwork/Machine.h"
#include "job/Job.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"
#include "util/QvError.h"

namespace {

const char* const CALL = "qvr_move_spool";

// The error object is made only when the caller passed somewhere to put it; -1 is returned either
// way.
int fail(QvError** error, const std::string& text) {
    if (error != nullptr) *error = new QvError("%s: %s", CALL, text.c_str());
    return -1;
}

// The jobs a scan delivers, each with the scan's reference.
std::vector<Job*>* scanned = nullptr;
// The scan callback receives only the job, so the list is reached through scanned, which must be
// set before the scan starts.
int keepJob(Job* job) {
    scanned->push_back(job);
    return 0;
}

// Ignores the store's own error text; the caller gets the one built by storeRefusal().
void storeError(const char*) {}

// Why the spool's store could not be opened as its writer.
std::string storeRefusal(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "The job store " + path + " cannot be opened: " + strerror(errno) + ".";
    struct flock lock = {};
    // F_GETLK takes no lock. It asks whether a write lock on the whole file would be granted:
    // l_type comes back as F_UNLCK if so, otherwise the struct describes a conflicting lock and
    // l_pid gives its holder.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    if (held)
        return "ObjectQueue: " + path + " is in use by another process (pid " + std::to_string(lock.l_pid) + ").";
    return "The job store " + path + " cannot be opened for writing.";
}

bool isAdministrator(const Configuration& config) {
    string me = invokingUserName();
    // An empty user name matches no entry, even an empty one in the list.
    for (const string& a : config.list("QUIVR_ADMIN"))
        if (me.length() > 0 && a == me) return true;
    return false;
}

// The job leaves the failed spool: its store record, then its files.
void removeFromSpool(JobQueue& store, Job& job, const std::string& spool) {
    store.terminate(job);
    char pattern[64];
    // Key 42 gives "/job000042.*", which matches job000042.jcf and job000042.ickpt.0. The dot ends
    // the number, so key 123456 does not pick up the files of 1234567.
    snprintf(pattern, sizeof(pattern), "/job%06d.*", JobQueue::storeKey(job));
    glob_t found = {};
    if (glob((spool + pattern).c_str(), GLOB_NOSORT, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; i++) unlink(found.gl_pathv[i]);
    globfree(&found);
}

void tell(QvrMoveSpoolCallback callback, const std::string& job_id, int rc, const std::string& text) {
    if (callback == nullptr) return;
    QvError message(0, D_ALWAYS, rc == 0 ? QvError::SEVWARNING : QvError::SEVERROR, nullptr, "%s", text.c_str());
    // The callback gets a writable, null-terminated copy of the id. Both it and the message are
    // locals, valid only until the callback returns.
    std::vector<char> id(job_id.begin(), job_id.end());
    id.push_back('\0');
    callback(id.data(), rc, &message);
}

}  // namespace

int qvr_move_spool(QvrHandle* handle, QvrMoveSpoolRequest* request, QvrMoveSpoolCallback callback,
                   QvError** error) {
    // The handle carries nothing the move needs; it must have been opened,
    // which made the process object.
    if (handle == nullptr) return fail(error, "The handle is not open.");
    ApiProcess* process = ApiProcess::theApiProcess;
    std::shared_ptr<const Configuration> config = process ? process->configuration() : nullptr;
    if (process == nullptr || !process->hasConfiguration() || !config)
        return fail(error, "The configuration could not be read.");
    if (!isAdministrator(*config)) {
        if (error != nullptr)
            *error = new QvError(-1, D_ALWAYS, QvError::SEVERROR, nullptr, 1, 19,
                                 "%1$s: 2512-025 Only the Quiverstack administrator is permitted to issue this "
                                 "command.\n",
                                 dprintf_command());
        return -1;
    }
    QvrMoveSpoolParms* parms = request ? request->parms : nullptr;
    // Exactly one host is accepted: the first entry must be set and the second must be the null
    // that ends the list.
    if (parms == nullptr || request->data != QVR_MOVE_SPOOL_JOBS || parms->spool_directory == nullptr ||
        parms->host_list == nullptr || parms->host_list[0] == nullptr || parms->host_list[1] != nullptr)
        return fail(error, "The request must name one host and a spool directory.");
    std::string spool = parms->spool_directory;
    const char* host = parms->host_list[0];
    Machine* target = Machine::get_machine(host);
    if (target == nullptr) return fail(error, std::string(host) + " is not a host name.");

    JobQueue store(spool.c_str(), O_RDWR, 0660, storeError);
    if (!store.isOpen()) return fail(error, storeRefusal(store.path()));
    std::vector<Job*> jobs;
    scanned = &jobs;
    int count = store.scan(keepJob);
    // Cleared at once, so the pointer does not outlive the local vector.
    scanned = nullptr;
    if (count < 0) return fail(error, "The job store " + store.path() + " cannot be read.");

    MoveSpoolResults results(target);
    std::string why;
    if (!results.open(why)) {
        // The loop that normally releases the scan's references is not reached on this path, so
        // they are released here.
        for (Job* job : jobs) job->rel_ref("JobQueue::scan");
        return fail(error, why);
    }
    Machine* self = NetProcess::localMachine();
    string failed_host = self ? self->getName() : string("");
    int port = process->configuredInt("SCHEDD_STREAM_PORT", 9605);
    int seconds = process->configuredInt("INBOUND_TRANSACTION_TIMEOUT", 60);
    int not_moved = 0;
    for (size_t i = 0; i < jobs.size(); i++) {
        Job* job = jobs[i];
        std::string id = job->id().c_str();
        // The job's own record names the daemon that managed it.
        string from = job->host().length() > 0 ? job->host() : failed_host;
        // The last-job flag is 1 only for the final entry: with three jobs the values sent are 0,
        // 0 and 1.
        MoveSpoolJobsApiTransaction* t =
            new MoveSpoolJobsApiTransaction(job, i + 1 == jobs.size() ? 1 : 0, results.port(), from, spool.c_str());
        // This reference keeps t usable for the calls after queueTransaction().
        t->get_ref(CALL);
        Machine::queueTransaction(target, "job-queue daemon", port, t, SockStream, 0);
        // Read as soon as queueTransaction() returns, so the code depends on the delivery having
        // ended by then.
        bool reported = t->resultWillCome();
        // Copied because why() returns a reference into t, which may be gone after rel_ref().
        std::string failure = t->why();
        t->rel_ref(CALL);
        // Starts as rc -1 and delete_job 0, so a job that could not be sent, or whose result never
        // came, counts as not moved and stays in the spool.
        MoveSpoolOutcome outcome;
        if (!reported) {
            outcome.message = std::string(CALL) + ": Job " + id + " was not moved to " + host + ": " + failure + ".\n";
        } else if (!results.wait(id, seconds, outcome)) {
            outcome.rc = -1;
            outcome.message = std::string(CALL) + ": No result for job " + id + " came from the Quivr_schedd on " +
                              host + " within " + std::to_string(seconds) + " seconds.\n";
        }
        if (outcome.rc != 0) not_moved++;
        // Decided apart from rc: a job reported with an error is still removed if the daemon asked
        // for it. This needs the job object, so its reference is released only at the end of the
        // pass.
        if (outcome.delete_job == 1) removeFromSpool(store, *job, spool);
        tell(callback, id, outcome.rc, outcome.message);
        job->rel_ref("JobQueue::scan");
    }
    if (not_moved == 0) return 0;
    // A partial move also returns -1. With 2 failures among 5 jobs the text reads "2 of the 5 jobs
    // were not moved.", while the other three keep their outcomes. An empty spool returns 0 above
    // without a callback.
    return fail(error, std::to_string(not_moved) + " of the " + std::to_string(jobs.size()) +
                           " jobs were not moved.");
}

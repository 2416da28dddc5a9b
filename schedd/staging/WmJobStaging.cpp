// A job's cluster input and output files: sent, received, copied and
// removed by a user proxy running as the job's owner. The copy bits of the
// job's flags say which copies exist, for the spool clean-up to remove.
#include "UserProxyProcess.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "util/Dprintf.h"
#include "util/JobQueue.h"

namespace {

// Backs updateStore by default. Without a daemon or a job queue it returns -1, which callers,
// testing for a negative value, handle like a failed write.
int daemonStoreUpdate(WmJob& job) {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    if (daemon == nullptr || daemon->jobQueue == nullptr) return -1;
    return daemon->jobQueue->update(job);
}

// One proxy for one operation: referenced while it runs.
template <class Operation>
int runProxy(UserProxyProcess* proxy, Operation operation) {
    // Callers pass a new proxy and keep no pointer to it, so this reference spans the whole
    // operation. The result is saved before the release, and the proxy is not touched after it.
    int count = proxy->get_ref("WmJob staging");
    dprintfx(D_REFCOUNT, "%s: User proxy process reference count incremented to %d\n", "WmJob staging", count);
    int result = operation(*proxy);
    count = proxy->rel_ref("WmJob staging");
    dprintfx(D_REFCOUNT, "%s: User proxy process reference count decremented to %d\n", "WmJob staging", count);
    return result;
}

}  // namespace

// Called through a pointer, so another store can be put in its place; a replacement must return a
// negative value on failure. It is called just for jobs whose flags hold SCHEDD_HELD_IN_STORE.
int (*WmJob::updateStore)(WmJob& job) = daemonStoreUpdate;

int WmJob::sendClusterInputFiles(QvStream& stream, string& message) {
    if (!hasClusterInputFiles()) return 0;
    return runProxy(new UserProxyProcess(&stream, "-r", this, message, -1),
                    [](UserProxyProcess& p) { return p.sendInputFiles(); });
}

int WmJob::sendClusterOutputFiles(QvStream& stream, string& message) {
    if (!hasClusterOutputFiles()) return 0;
    int result = runProxy(new UserProxyProcess(&stream, "-r", this, message, -1),
                          [](UserProxyProcess& p) { return p.sendOutputFiles(); });
    // The output bit is set after the proxy succeeds, so a failed send leaves the flags as they
    // were. Once the files are sent, a store that cannot be updated is logged but does not turn
    // the result into a failure.
    if (result != 0) return result;
    scheddFlags(scheddFlags() | SCHEDD_OUTPUT_FILE_COPIES);
    if ((scheddFlags() & SCHEDD_HELD_IN_STORE) && updateStore(*this) < 0)
        dprintfx(D_ALWAYS, "Cannot update job %s in JobQueue.\n", id().c_str());
    return 0;
}

int WmJob::receiveClusterOutputFiles(QvStream& stream, string& message) {
    if (!hasClusterOutputFiles()) return 0;
    return runProxy(new UserProxyProcess(&stream, "-w", this, message, -1),
                    [](UserProxyProcess& p) { return p.receiveOutputFiles(); });
}

namespace {

// Records that copies of the input files exist before they are made: -2
// with the message when the store cannot keep that.
int recordInputCopies(WmJob& job, string& message, bool remote) {
    dprintfx(D_MULTICLUSTER, remote ? "(MUSTER) %s: copies of input files exist for the remote job.\n"
                                    : "(MUSTER) %s: copies of input files exist for the local job.\n",
             job.id().c_str());
    // The bit goes into the job before the update so that the stored job carries it. A job not
    // held in the store has it in memory alone.
    job.scheddFlags(job.scheddFlags() | WmJob::SCHEDD_INPUT_FILE_COPIES);
    if ((job.scheddFlags() & WmJob::SCHEDD_HELD_IN_STORE) && WmJob::updateStore(job) < 0) {
        message.sprintf("Cannot update job %s in JobQueue.\n", job.id().c_str());
        // The flag is widened before the complement: inverting a 32-bit unsigned value first would
        // give a mask with zero upper bits and clear every flag above bit 31.
        job.scheddFlags(job.scheddFlags() & ~(unsigned long long)WmJob::SCHEDD_INPUT_FILE_COPIES);
        return -2;
    }
    return 0;
}

}  // namespace

// Works on the caller's proxy and starts none. When the transfer fails the input bit stays set, so
// deleteClusterFiles still goes after whatever part arrived.
int WmJob::receiveClusterInputFiles(UserProxyProcess* proxy, QvStream&, string& message) {
    if (!hasClusterInputFiles()) return 0;
    int rc = recordInputCopies(*this, message, true);
    if (rc != 0) return rc;
    return proxy->receiveInputFiles();
}

int WmJob::copyLocalClusterInputFiles(UserProxyProcess* proxy, string& message) {
    if (!hasClusterInputFiles()) return 0;
    int rc = recordInputCopies(*this, message, false);
    if (rc != 0) return rc;
    // A proxy passed in is the caller's to reference and release, and gets copyInputFiles(0); one
    // made here runs through runProxy with 1.
    if (proxy != nullptr) return proxy->copyInputFiles(0);
    return runProxy(new UserProxyProcess("-rw", this, message),
                    [](UserProxyProcess& p) { return p.copyInputFiles(1); });
}

int WmJob::copyLocalClusterOutputFiles(string& message) {
    if (!hasClusterOutputFiles()) return 0;
    int result = runProxy(new UserProxyProcess("-rw", this, message),
                          [](UserProxyProcess& p) { return p.copyOutputFiles(); });
    if (result != 0) return result;
    scheddFlags(scheddFlags() | SCHEDD_OUTPUT_FILE_COPIES);
    if ((scheddFlags() & SCHEDD_HELD_IN_STORE) && updateStore(*this) < 0)
        dprintfx(D_ALWAYS, "Cannot update job %s in JobQueue.\n", id().c_str());
    return 0;
}

// A kind of file counts when its copy bit is set and the job still names such files. With the
// output bit alone set on a job that has output files, inputs is false, outputs is true and one
// proxy runs for the deletion. Both bits are then cleared whatever the proxy returned, so a second
// call returns 0 without starting another.
int WmJob::deleteClusterFiles(string& message) {
    bool inputs = (scheddFlags() & SCHEDD_INPUT_FILE_COPIES) && hasClusterInputFiles();
    bool outputs = (scheddFlags() & SCHEDD_OUTPUT_FILE_COPIES) && hasClusterOutputFiles();
    if (!inputs && !outputs) return 0;
    int result = runProxy(new UserProxyProcess("-d", this, message),
                          [](UserProxyProcess& p) { return p.deleteFiles(); });
    scheddFlags(scheddFlags() & ~(unsigned long long)(SCHEDD_INPUT_FILE_COPIES | SCHEDD_OUTPUT_FILE_COPIES));
    return result;
}

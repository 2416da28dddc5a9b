// The job command file parsed again by its owner: the proxy gets the
// spooled file, answers with its verdict and the job it made, which is
// merged into the daemon's own job. The executables of each step's master
// task survive the merge on the step's record.
#include <fcntl.h>

#include <memory>

#include "ScheddStep.h"
#include "UserProxyProcess.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/FileDesc.h"
#include "fwork/PipedNetFile.h"
#include "fwork/QvStream.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "util/Dprintf.h"
#include "util/QvError.h"

namespace {

// The masked filter code is added to this, so the top byte of the word stays 0x82: code 140 is
// 0x8c and gives 0x8200008c. The low 24 bits are zero here, so the sum cannot carry into that
// byte.
const int ROUTE_WORD_BASE = (int)0x82000000;
const int SAVED_EXECUTABLES_FILTER = 140;

// A record that is found comes with a reference, which the caller gives back through rel_stepRef
// with the same label text. Null means no daemon object or no such step, and then there is nothing
// to release.
ScheddStep* recordOf(Step* step) {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    return daemon != nullptr ? daemon->findStep(step->id(), "UserProxyProcess::routeJobObject") : nullptr;
}

// Falls back to 30 when there is no cluster or the setting is zero or negative; a setting of 45
// stays 45.
int clientTimeout() {
    QvCluster* cluster = QvConfig::this_cluster;
    int seconds = cluster != nullptr ? cluster->integer("CLIENT_TIMEOUT") : 0;
    return seconds > 0 ? seconds : 30;
}

}  // namespace

// Needs a child already spawned and a users_jcf that is not null, since a string is made from it.
// The order is the one the proxy expects: identity, file, then verdict and job. A failure of the
// last stage becomes -3; earlier ones keep the code of the call that failed.
int UserProxyProcess::mergeJobObjects(const char* users_jcf, int perform_copyfile) {
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: calling giveChildIdentity, users_jcf = %s\n", __func__, users_jcf);
    int result = giveChildIdentity();
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: giveChildIdentity returned rc = %d\n", __func__, result);
    if (result != 0) {
        say(51, "%s2539-876 The Schedd on %s cannot start the qvuserproxy process.\n", "", host());
    } else {
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: calling sendUsersJCF\n", __func__);
        result = sendUsersJCF(string(users_jcf));
        if (result == 0) {
            dprintfx(D_MULTICLUSTER, "(MUSTER) %s: calling getJobObject\n", __func__);
            if (getJobObject() != 0) result = -3;
        }
    }
    // A perform_copyfile other than 0 keeps the child for the file transfer that follows, also
    // when the parse failed, so ending it is then up to the caller.
    if (perform_copyfile == 0) {
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Calling childTermination.\n", __func__);
        childTermination();
    }
    return result;
}

int UserProxyProcess::sendUsersJCF(const string& users_jcf) {
    dprintfx(D_MULTICLUSTER, "%s: Creating FileDesc for JCF file %s.\n", __func__, users_jcf.c_str());
    // Opened before the child's flag is read, so a file that cannot be opened ends here with
    // nothing taken from the pipes. The unique_ptr frees the object on each way out; sendFile just
    // borrows it.
    std::unique_ptr<FileDesc> file(FileDesc::open(users_jcf.c_str(), O_RDONLY));
    if (file == nullptr) {
        say(51, "%s2539-876 The Schedd on %s cannot start the qvuserproxy process.\n", "", host());
        dprintfx(D_ALWAYS, "%s: Schedd on %s is unable to create FileDesc object for JCF %s\n", __func__, host(),
                 users_jcf.c_str());
        return -1;
    }
    dprintfx(D_MULTICLUSTER, "%s: Creating PipedNetFile for JCF file %s.\n", __func__, users_jcf.c_str());
    PipedNetFile transfer(users_jcf, *stdout_stream, *stdin_stream);
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Reading ready to receive file flag from qvuserproxy process.\n", __func__);
    stdout_stream->decode();
    int ready = 0;
    bool read = stdout_stream->route(ready) && stdout_stream->skiprecord();
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Received ready = %d\n", __func__, ready);
    // A failed read and a flag of 0 end alike, before any of the contents are written.
    if (!read || ready == 0) {
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER) %s: Error occured reading the ready flag from qvuserproxy. Received ready = %d\n", __func__,
                 ready);
        say(51, "%s2539-876 The Schedd on %s cannot start the qvuserproxy process.\n", "", host());
        return -1;
    }
    dprintfx(D_MULTICLUSTER, "%s: Calling sendFile.\n", __func__);
    try {
        transfer.sendFile(file.get());
    } catch (QvError* error) {
        dprintfx(D_MULTICLUSTER, "%s: Caught error from sendFile.\n", __func__);
        say(52,
            "%s2539-877 The Schedd on %s encountered the following error while attempting to transmit the file %s:\n",
            "", host(), users_jcf.c_str());
        error->explain(message);
        // Transfer errors arrive as thrown pointers, so the handler has to delete them once the
        // text is taken.
        delete error;
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: %s.\n", __func__, message.c_str());
        return -1;
    }
    return 0;
}

// The flag decides what follows: 1 means the job itself is next on stdout, 2 a failed parse whose
// reason is on the child's stderr, 3 a step count that differs from the submitting cluster's. Just
// with 1 is anything more read from stdout here.
int UserProxyProcess::getJobObject() {
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Reading ready to receive job object flag from qvuserproxy process.\n",
             __func__);
    stdout_stream->decode();
    int ready = 0;
    bool read = stdout_stream->route(ready) && stdout_stream->skiprecord();
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Received ready = %d\n", __func__, ready);
    if (!read) {
        dprintfx(D_ALWAYS, "(MUSTER) %s: Error occurred reading ready flag from qvuserproxy process.\n", __func__);
        say(53, "%s2539-878 The Schedd on %s encountered an error during remote job submission parsing.\n", "",
            host());
        return -1;
    }
    if (ready == 2) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) %s: qvuserproxy process returned ready flag %d indicating an error occurred during parse.\n",
                 __func__, ready);
        message = "";
        // The child's stderr supplies the message here, in place of the general 2539-878 text the
        // other failures use.
        if (fvec[2] != nullptr) reportStdErr(fvec[2], "qvuserproxy", clientTimeout(), message);
        return -1;
    }
    if (ready == 1) return routeJobObject();
    // Only the log line hangs on this test: 3 and unknown flags both go on to the general message
    // and -1.
    if (ready == 3)
        dprintfx(D_ALWAYS,
                 "(MUSTER) %s: qvuserproxy process returned ready flag %d indicating the step counts do not match "
                 "between reparsed job object and submitting cluster's job object.\n",
                 __func__, ready);
    say(53, "%s2539-878 The Schedd on %s encountered an error during remote job submission parsing.\n", "", host());
    return -1;
}

// The job stays locked from before the first walk until each return, so that saving, merging and
// restoring are one step for others who take the lock. Saving and restoring run for one filter
// code; with another the job is just read and merged.
int UserProxyProcess::routeJobObject() {
    const char* label = "UserProxyProcess::routeJobObject";
    job->lockJob(label);
    bool saving = filter_tx_code == SAVED_EXECUTABLES_FILTER;
    JobStepList::cursor_t cursor = nullptr;
    if (saving) {
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER) %s: Walking each step in the job: clearing the environment variable vector, saving the "
                 "master tasks TaskVars and resetting the blocking value.\n",
                 __func__);
        for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor)) {
            if (ScheddStep* ss = recordOf(step)) {
                // Made even when the master task is missing or has no TaskVars: the record then
                // holds an empty set, and the restore below does not take it for an error.
                TaskVars* saved = new TaskVars();
                Task* master = step->masterTask();
                if (master != nullptr && master->taskVars() != nullptr) saved->copyFrom(*master->taskVars());
                // The record owns its TaskVars, so a set left from an earlier pass is freed before
                // it is replaced.
                delete ss->taskVars;
                ss->taskVars = saved;
                ss->rel_stepRef(label);
            }
            step->stepVars()->blockingUnlimited(0);
            step->stepVars()->blockingValue(0);
        }
    }

    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Reading job object over stdout.\n", __func__);
    int expected = ROUTE_WORD_BASE + (filter_tx_code & 0xffffff);
    int result = 0;
    stdout_stream->decode();
    int word = 0;
    // The answer is read into a job of its own, so a cut or mismatched transfer ends before
    // takeJobCommandFileSettings is called on the daemon's job. The reference is dropped after the
    // merge, on success and failure alike.
    Job* parsed = Job::allocate();
    parsed->get_ref(label);
    // Holds for the decoding of the job and goes back to 0 whatever the outcome, since the same
    // stream later carries plain flags and acknowledgements.
    stdout_stream->routeFlag(expected);
    // The tests run from left to right: a word other than the expected one stops the read before
    // the body is decoded.
    bool ok = stdout_stream->route(word) && word == expected && parsed->routeFastPath(*stdout_stream);
    stdout_stream->routeFlag(0);
    // Brings the stream to the record after the job, where the next flag of a kept child will be.
    if (ok) ok = stdout_stream->skiprecord();
    // What the owner's file may set, never who or which job it is.
    if (ok) ok = job->takeJobCommandFileSettings(*parsed, expected);
    parsed->rel_ref(label);
    // No return here: saved TaskVars still have to go back and the lock has to be released. result
    // keeps the -1 to the end.
    if (!ok) {
        dprintfx(D_ALWAYS,
                 "(MUSTER) %s: Error occurred during transmission of Job object from the qvuserproxy process.\n",
                 __func__);
        say(53, "%s2539-878 The Schedd on %s encountered an error during remote job submission parsing.\n", "",
            host());
        result = -1;
    }
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Done reading job object for job %s\n", __func__, job->id().c_str());

    if (saving) {
        dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Walking each step in the updated job and restoring the TaskVars.\n",
                 __func__);
        cursor = nullptr;
        for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor)) {
            ContextList<Node>::cursor_t nc = nullptr;
            for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
                ContextList<Task>::cursor_t tc = nullptr;
                for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
                    // Looked up anew for each task, with the reference given back in the same
                    // pass. Tasks of a step without a record keep what the merge left them.
                    ScheddStep* ss = recordOf(step);
                    if (ss == nullptr) continue;
                    if (ss->taskVars == nullptr) {
                        say(53,
                            "%s2539-878 The Schedd on %s encountered an error during remote job submission "
                            "parsing.\n",
                            "", host());
                        // This way out skips the code below, so it releases both the record and
                        // the job lock itself.
                        ss->rel_stepRef(label);
                        job->unlockJob(label);
                        return -1;
                    }
                    // copyFrom needs a set to write into, and a task may come out of the merge
                    // without one. The record keeps its own copy for the tasks that follow.
                    if (task->taskVars() == nullptr) task->taskVars(new TaskVars());
                    task->taskVars()->copyFrom(*ss->taskVars);
                    ss->rel_stepRef(label);
                }
            }
            step->stepVars()->clusterOption(step->stepVars()->clusterOption());
        }
    }
    job->unlockJob(label);
    return result;
}

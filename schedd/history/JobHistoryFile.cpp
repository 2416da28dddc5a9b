/*
 * Writes a finished step's job as one XDR record at the end of the history file. The append method
 * does this under the history lock: it opens the file and its stream, installs a filter for the
 * step as the thread's transaction, routes the job, then syncs, restores the transaction and
 * unlocks. A failed write turns accounting off, and the log line and mail follow once the lock is
 * free. The open and close overrides pair the stream with the base class's descriptor, and the
 * usage trace runs only when its flags are on.
 */
#include "JobHistoryFile.h"

#include <errno.h>
#include <unistd.h>

#include "HistoryFileTransaction.h"
#include "WmDaemon.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "job/DispatchUsage.h"
#include "job/EventUsage.h"
#include "job/Job.h"
#include "job/MachineUsage.h"
#include "job/Rusage.h"
#include "job/Step.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

const char* const HISTORY_LOCK = "History File Lock";
// Origin the job-queue daemon, destination the history file.
const int HISTORY_ROUTE_WORD = 0x27000000;
// The usage trace's flags, which have no names in the flag table.
const DebugFlags STEP_USAGE_FLAGS = 0x8020000000ULL;

// "<head> -" and the starter's and the step's system and user times.
void traceUsage(const char* head, const Rusage* starter, const Rusage* step) {
    const rusage64& s = starter->usage();
    const rusage64& u = step->usage();
    // Microseconds are padded with zeros to six digits so that the fraction reads correctly: 5 s
    // and 42 us print as 5.000042, not 5.42.
    dprintfx(STEP_USAGE_FLAGS,
             "%s -\n starter stime = %6d.%6.6d, utime = %6d.%6.6d\n step stime = %6d.%6.6d, "
             "utime = %6d.%6.6d\n",
             head, (int)s.ru_stime.tv_sec, (int)s.ru_stime.tv_usec, (int)s.ru_utime.tv_sec,
             (int)s.ru_utime.tv_usec, (int)u.ru_stime.tv_sec, (int)u.ru_stime.tv_usec,
             (int)u.ru_utime.tv_sec, (int)u.ru_utime.tv_usec);
}

}  // namespace

// The base destructor can no longer reach this class's close, so the stream has to be released
// here, while the descriptor still exists.
JobHistoryFile::~JobHistoryFile() { JobHistoryFile::close(); }

void JobHistoryFile::open() {
    HistoryFile::open();
    if (historyFd == nullptr) return;
    historyStream = new QvStream(historyFd, XDR_ENCODE);
}

void JobHistoryFile::close() {
    // The stream goes first: it writes to the descriptor.
    delete historyStream;
    // Clearing the pointer lets the destructor run after an explicit close without deleting the
    // stream twice.
    historyStream = nullptr;
    HistoryFile::close();
}

int JobHistoryFile::acctEnabled() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    return daemon != nullptr && (daemon->acctFlags() & QvNetProcess::A_ON) ? 1 : 0;
}

void JobHistoryFile::display_step_usage(Step* step) {
    dprintfx(STEP_USAGE_FLAGS, "Job Step Id: %s\n", step->id().c_str());
    traceUsage("Overall Step", step->starterRusage(), step->stepRusage());
    for (MachineUsage* machine : step->machineUsages()) {
        dprintfx(STEP_USAGE_FLAGS, "Machine %s\n", peerText(machine->name()).c_str());
        for (DispatchUsage* dispatch : machine->dispatchUsages()) {
            string head;
            // The number is how many event usages the dispatch holds, not its position: a dispatch
            // with three events is headed "Dispatch 3".
            head.sprintf("Dispatch %d", (int)dispatch->eventUsages().size());
            traceUsage(head.c_str(), dispatch->starterRusage(), dispatch->stepRusage());
            for (EventUsage* event : dispatch->eventUsages()) {
                head.sprintf("Event %s", peerText(event->name()).c_str());
                traceUsage(head.c_str(), event->starterRusage(), event->stepRusage());
            }
        }
    }
}

int JobHistoryFile::append(Context* record) {
    const char* label = "virtual int JobHistoryFile::append(Context*)";
    // The cast gives null for a null record as well as for one that is not a Step; both return -1
    // before the lock is taken and leave accounting on.
    Step* step = dynamic_cast<Step*>(record);
    Job* job = step != nullptr ? step->job() : nullptr;
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "%s: No step with a job to append to history file %s.\n", label,
                 history_file.c_str());
        return -1;
    }
    if (dprintf_enabled(STEP_USAGE_FLAGS)) display_step_usage(step);

    bool failed = false;
    int error = 0;
    SEM_WRITE_LOCK(lock, HISTORY_LOCK);
    open();
    HistoryFileTransaction* filter = new HistoryFileTransaction(step->id());
    filter->get_ref(label);
    Thread* thread = Thread::getThread();
    // The filter has to be the thread's transaction before the job is routed; the previous one is
    // kept so that it can be put back.
    TransAction* previous = thread != nullptr ? thread->setTransaction(filter) : nullptr;
    if (historyFd == nullptr) {
        error = ENOENT;
        failed = true;
    } else if (historyStream == nullptr) {
        dprintfx(D_ALWAYS, "%s: Failed to update job history file for job %s. historyStream = NULL.\n",
                 label, job->id().c_str());
    } else {
        // The end offset is taken before anything is written, as the point to cut back to. If it
        // is 4096 and a failed write leaves 4196 bytes, the file returns to 4096; a failed seek
        // gives -1 and no cut is made.
        off_t before = historyFd->lseek(0, SEEK_END);
        historyStream->routeFlag(HISTORY_ROUTE_WORD);
        Element* element = job;
        // The step is marked accounted only after both the job and the end of its record have gone
        // out.
        if (historyStream->route(element) && historyStream->endofrecord(TRUE)) {
            step->acct_finished(1);
        } else {
            error = errno;
            failed = true;
            // A torn record would swallow the records written after it.
            if (before >= 0 && ftruncate(historyFd->fd(), before) != 0)
                dprintfx(D_ALWAYS, "Cannot cut history file %s back to %lld bytes. errno = %d\n",
                         history_file.c_str(), (long long)before, errno);
        }
    }
    if (failed) WmDaemon::theWmDaemon->acctOn(false);
    if (historyFd != nullptr) historyFd->sync();
    // The thread must let go of the filter before its reference is dropped, or it could be left
    // pointing at a deleted transaction.
    if (thread != nullptr) thread->restoreTransaction(previous);
    filter->rel_ref(label);
    SEM_UNLOCK(lock, HISTORY_LOCK);
    if (!failed) return 0;

    dprintfx(D_ALWAYS, "Writing %s[%s] to history file FAILED, errno = %d.\n", job->id().c_str(),
             peerText(job->name()).c_str(), error);
    string line;
    dprintfToBuf(line, D_ALWAYS | D_CATALOG, 21, 62,
                 "%s: Error appending job %s to the history file, errno = %d.\n", dprintf_command(),
                 peerText(job->name()).c_str(), error);
    mailAppendFailure(line, 63, "%s: Accounting has been disabled on machine: %s.\n");
    return -1;
}

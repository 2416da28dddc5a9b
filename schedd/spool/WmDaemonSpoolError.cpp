// When the spool cannot be written the daemon stops taking work rather
// than lose it: it drains itself and mails the administrators, and every
// context timer tick looks whether the spool is writable again; then it
// mails again and resumes, unless an administrator had drained it.
#include <unistd.h>

#include "DrainLocalScheddCommand.h"
#include "ResumeLocalScheddCommand.h"
#include "WmDaemon.h"
#include "config/Configuration.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "thread/LockTrace.h"
#include "thread/Mutex.h"
#include "util/Dprintf.h"
#include "util/IntervalCount.h"
#include "util/LocalMailer.h"

namespace {

// Turns a failed spool access into a drain, and a later successful check into a resume.
// setSpoolError() sets spoolError under spoolErrorLock, then mails and queues a drain to the
// daemon itself, so the state changes later, in drainCommand(). That method also notes in
// drainedBeforeSpoolError whether the drain had another cause. checkSpool() clears spoolError once
// the folder can be written and uses the note to decide whether to queue a resume.
const char* const SPOOL_LOCK = "spoolErrorLock";

// Draining counts as drained, so a daemon still finishing its last jobs is not drained a second
// time and can still be resumed by checkSpool().
bool drained(ScheddState state) { return state == scheddDrained || state == scheddDraining; }

// The failures that left the daemon running (a full disk, say, in a
// writable folder) are logged once a minute with a count, not each.
Mutex failuresLock;
IntervalCount failuresKept{60};
bool failureLineDue(long* count) {
    MutexLock hold(failuresLock);
    return failuresKept.note(count);
}

}  // namespace

// Works on theWmDaemon, not on this, so a failure met while there is no daemon object is still
// logged and then ends here.
void WmDaemon::setSpoolError(const char* function) {
    WmDaemon* d = theWmDaemon;
    long count = 0;
    bool due = failureLineDue(&count);
    auto failedLine = [&] {
        if (count > 1)
            dprintfx(D_ALWAYS,
                     "DrainSchedd: spool access function %s failed (%ld times since the last "
                     "report), the spool filesytem is not available now.\n",
                     function, count);
        else
            dprintfx(D_ALWAYS,
                     "DrainSchedd: spool access function %s failed, the spool filesytem is not "
                     "available now.\n",
                     function);
    };
    if (due) failedLine();
    if (d == nullptr) return;
    // Returning before spoolError is set matters: checkSpool() then ignores the outage, and a
    // drain that was already in force is neither mailed about nor undone.
    if (drained(d->getScheddState())) {
        dprintfx(D_FULLDEBUG, "DrainSchedd: This Quivr_schedd has been drained already.\n");
        return;
    }
    // The test and the setting of spoolError share one hold of the lock. Of two threads failing
    // together, one finds already false and goes on to mail and drain; the other finds it true and
    // returns.
    SEM_WRITE_LOCK(d->spoolErrorLock, SPOOL_LOCK);
    bool already = d->spoolError;
    if (!already) {
        // W_OK asks whether the folder may be written, not whether there is room in it, so a full
        // disk passes here and the daemon keeps running.
        if (access(d->spoolDirectory().c_str(), W_OK) == 0) {
            if (due)
                dprintfx(D_ALWAYS,
                         "DrainSchedd: access for spool directory successful. The Schedd will not "
                         "be drained.\n");
            SEM_UNLOCK(d->spoolErrorLock, SPOOL_LOCK);
            return;
        }
        d->spoolError = true;
    }
    SEM_UNLOCK(d->spoolErrorLock, SPOOL_LOCK);
    if (already) {
        dprintfx(D_FULLDEBUG, "DrainSchedd: This Quivr_schedd is being drained now.\n");
        return;
    }
    // The failure that drains the daemon is always told.
    if (!due) failedLine();
    // Mail and queueing come after the unlock, so other failing threads do not wait for the
    // mailer.
    d->sendSpoolFailureMail(function);
    d->queueToSelf(new DrainLocalScheddCommand());
    dprintfx(D_ALWAYS, "DrainSchedd: This Quivr_schedd will be drained now.\n");
}

// The write lock is held from the test of spoolError to its clearing, so setSpoolError() cannot
// step in between. Once the flag is cleared, later ticks take the first branch and send no second
// recovery mail.
void WmDaemon::checkSpool() {
    dprintfx(D_FULLDEBUG, "%s: Entered.\n", "void WmDaemon::checkSpool()");
    SEM_WRITE_LOCK(spoolErrorLock, SPOOL_LOCK);
    if (!spoolError) {
        dprintfx(D_FULLDEBUG, "CheckSpool: this schedd doesn't hit spool failure problem, Ignored.\n");
    } else {
        dprintfx(D_FULLDEBUG,
                 "CheckSpool: The schedd hit spool failure issue, check if spool can be "
                 "recovered.\n");
        if (access(spoolDirectory().c_str(), W_OK) == 0) {
            dprintfx(D_ALWAYS, "ResumeSchedd: the spool file system has been recovered now.\n");
            sendSpoolRecoveryMail();
            spoolError = false;
            // After drainCommand(false) the flag drainedBeforeSpoolError is true: the error is
            // cleared, yet the daemon stays drained until someone resumes it.
            if (drained(getScheddState()) && !drainedBeforeSpoolError)
                queueToSelf(new ResumeLocalScheddCommand());
        }
    }
    SEM_UNLOCK(spoolErrorLock, SPOOL_LOCK);
}

// Sends the command through the local machine's queue, so the thread that met the failure does not
// change the state itself. A missing machine or a return of 0 is only logged; callers get no
// result.
void WmDaemon::queueToSelf(OutboundTransAction* t) {
    Machine* self = localMachine();
    if (self == nullptr || self->queueLocalTransaction(t) == 0)
        dprintfx(D_ALWAYS, "%s: cannot queue %s to this daemon.\n", myName(),
                 t->getCommand() == DrainCmd ? "the drain" : "the resume");
}

// Each name is followed by a blank, so two names a and b give "a b ". Without a configuration the
// result is empty.
string WmDaemon::administrators() {
    std::shared_ptr<const Configuration> config = configuration();
    string names;
    if (!config) return names;
    for (const string& name : config->list("QUIVR_ADMIN")) {
        names += name;
        names += " ";
    }
    return names;
}

void WmDaemon::sendSpoolFailureMail(const char* function) {
    dprintfx(D_ALWAYS, "%s: Send Quiverstack Problem email to Quiverstack admin.\n",
             "void WmDaemon::sendSpoolFailureMail(const char*)");
    LocalMailer mail;
    string subject;
    dprintfToBuf(subject, D_CATALOG, 21, 32, "Quiverstack Problem\n");
    // When the mailer cannot be set up, the two messages below are not logged either.
    if (mail.initialize(administrators(), string(), subject) != 0) return;
    string host = myHostName();
    string spool = spoolDirectory();
    string line;
    dprintfToBuf(line, D_CATALOG, 30, 54,
                 "%1$s: 2539-780 An error occurred in the function %2$s on %3$s while attempting to "
                 "read or update the file %4$s in the spool directory %5$s.\n",
                 dprintf_command(), function, host.c_str(), errorSpoolFile.c_str(), spool.c_str());
    dprintfx(D_ALWAYS, "%s", line.c_str());
    mail.append_line("%s", line.c_str());
    dprintfToBuf(line, D_CATALOG, 21, 54,
                 "Cannot access the Quiverstack spool file system, %1$s, on machine %2$s. The "
                 "Quivr_schedd daemon will be drained on the machine.\n\n",
                 spool.c_str(), host.c_str());
    dprintfx(D_ALWAYS, "%s", line.c_str());
    mail.append_line("%s", line.c_str());
    mail.send();
}

// checkSpool() calls this with spoolErrorLock held, so code added here must not take that lock.
void WmDaemon::sendSpoolRecoveryMail() {
    dprintfx(D_ALWAYS, "%s: Send Quiverstack Recovery email to Quiverstack admin.\n",
             "void WmDaemon::sendSpoolRecoveryMail()");
    LocalMailer mail;
    string subject;
    dprintfToBuf(subject, D_CATALOG, 21, 53, "Quiverstack Recovery\n");
    if (mail.initialize(administrators(), string(), subject) != 0) return;
    string line;
    dprintfToBuf(line, D_CATALOG, 21, 55,
                 "The Quiverstack spool file system, %1$s, on machine %2$s can be accessed again. "
                 "This Quivr_schedd daemon will be resumed.\n\n",
                 spoolDirectory().c_str(), myHostName().c_str());
    dprintfx(D_ALWAYS, "%s", line.c_str());
    mail.append_line("%s", line.c_str());
    mail.send();
}

// All four counters are read under one hold of count_lock, so the answer describes a single
// moment. One pending job with the other counters at 0 already means not idle.
bool WmDaemon::scheddIsIdle() {
    SEM_READ_LOCK(count_lock, "count_lock in WmDaemon::scheddIsIdle");
    bool idle = jobsRunning == 0 && jobsPending == 0 && jobsStarting == 0 && jobsRemovePending == 0;
    SEM_UNLOCK(count_lock, "count_lock in WmDaemon::scheddIsIdle");
    return idle;
}

// An idle schedd goes straight to drained; with one job still running it becomes draining. The
// wakeup lets the context timer act on the new state without waiting out its interval.
void WmDaemon::drainCommand(bool from_spool_error) {
    dprintfx(D_COMMAND, "@@@ DrainSchedd\n");
    dprintfx(D_ALWAYS, "DRAIN_COMMAND: Schedd is draining.\n");
    // The walk of scale-across steps comes with the multicluster work: no
    // step has clusters yet.
    scheddState.store(scheddIsIdle() ? scheddDrained : scheddDraining);
    dprintfx(D_ALWAYS, "DRAIN_COMMAND: scheddDrainedBeforeSpoolError : %s\n",
             from_spool_error ? "false" : "true");
    drainedBeforeSpoolError = !from_spool_error;
    context_timer.wakeup();
}

// Leaves drainedBeforeSpoolError alone. The flush states do not count as drained in drained(), so
// a spool failure can still drain a flushed schedd.
void WmDaemon::flushCommand() {
    dprintfx(D_COMMAND, "@@@ FlushSchedd\n");
    dprintfx(D_JOB, "FLUSH_COMMAND: Schedd is flushing.\n");
    scheddState.store(scheddIsIdle() ? scheddFlushed : scheddFlushing);
    context_timer.wakeup();
}

// Forgets any earlier drain before the state becomes running, so the old reason cannot hold back a
// later automatic resume.
void WmDaemon::resumeCommand() {
    dprintfx(D_ALWAYS, "RESUME_COMMAND: Schedd is resuming..\n");
    dprintfx(D_COMMAND, "@@@ ResumeSchedd\n");
    drainedBeforeSpoolError = false;
    scheddState.store(scheddRunning);
    context_timer.wakeup();
}

// Job arrival from a submission command: the seven records, the checks that
// tie the job to its submitter and to this daemon, the trees, the store and
// the spool, the owner's credentials and the user hold when they fail, and
// the end of an interactive job that cannot run.
#include <pwd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "SpoolReception.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/InboundTransAction.h"
#include "fwork/ListenInfo.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/QvUserCommand.h"
#include "job/AddJobRmEvent.h"
#include "remotejob/RemoteJobInboundTransaction.h"
#include "job/SchedulerRegistration.h"
#include "job/StepVars.h"
#include "thread/Mutex.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/IntervalCount.h"
#include "util/JobQueue.h"
#include "util/PeerText.h"
#include "util/LocalMailer.h"
#include "util/UserLookup.h"

namespace {

// The digits of a step number at most (an int's).
const size_t STEP_NUMBER_DIGITS = 10;

const char* ARRIVAL = "void WmDaemon::jobArrivedFromSubmit(QvStream&)";
const char* OWN_SCHEDULER_ID = "_Quiverstak_scheduler_ID_";
// The return code of a step that was never run.
const int NOT_RUN_RETURN_CODE = 1002;

// Credential failures that put a job on user hold since the daemon started;
// only the first mails the administrators.
std::atomic<int> delegated_dce_cred_failure{0};

// The transaction the running thread serves, as a user command; null when
// it is none.
QvUserCommand* runningUserCommand() {
    Thread* thread = Thread::getThread();
    return thread != nullptr ? dynamic_cast<QvUserCommand*>(thread->transaction()) : nullptr;
}

// A full disk refuses every submission: a line a minute, with a count.
Mutex storeRefusalsLock;
IntervalCount storeRefusals{60};
bool storeRefusalDue(long* count) {
    MutexLock hold(storeRefusalsLock);
    return storeRefusals.note(count);
}
string refusedSince(long count) {
    string text;
    if (count > 1) text.sprintf(" (%ld jobs since the last report)", count);
    return text;
}

// The job's reference of the arrival, released when it ends.
struct JobReference {
    explicit JobReference(Job* j) : job(j) { job->get_ref(ARRIVAL); }
    ~JobReference() { job->rel_ref(ARRIVAL); }
    JobReference(const JobReference&) = delete;
    JobReference& operator=(const JobReference&) = delete;
    Job* job;
};

// The first step's record, locked, with the arriving thread as its
// write-lock holder (so the store's coding of the job, which read-locks
// every step, passes over this one), and its reference. release() gives
// all of it back once, on whichever path comes first.
class FirstStepHold {
public:
    explicit FirstStepHold(ScheddStep* held) : ss(held) {
        ss->Lock(ARRIVAL);
        dprintfx(D_RESERVATION, "AR: %s: step %s is locked.\n", ARRIVAL, ss->ssid.c_str());
        ss->step->writeLockHolder(Thread::currentThreadId());
    }
    ~FirstStepHold() { release(); }
    FirstStepHold(const FirstStepHold&) = delete;
    FirstStepHold& operator=(const FirstStepHold&) = delete;

    ScheddStep* record() const { return ss; }
    void release() {
        if (ss == nullptr) return;
        ss->step->writeLockHolder(-1);
        dprintfx(D_RESERVATION, "AR: %s: step %s is unlocked.\n", ARRIVAL, ss->ssid.c_str());
        ss->UnLock(ARRIVAL);
        ss->rel_stepRef(ARRIVAL);
        ss = nullptr;
    }

private:
    ScheddStep* ss;
};

}  // namespace

int WmDaemon::send_ack(QvStream& stream, int ack) { return InboundTransAction::send_ack(stream, ack); }

bool WmDaemon::submitterOwnsJob(Job* job) {
    Credential* credential = job->credential();
    QvUserCommand* command = runningUserCommand();
    if (credential == nullptr || credential->userName().empty() || command == nullptr)
        return false;
    // The owner must be the verified user, or the one a daemon acts for.
    command->CmdUser = credential->userName();
    if (!command->initialize_for_usercommand(nullptr) ||
        command->userName() != credential->userName())
        return false;
    struct passwd entry;
    char* buffer = nullptr;
    bool same_uid = getpwnam_qv(credential->userName().c_str(), &entry, &buffer, 1024) == 0 &&
                    (int)entry.pw_uid == credential->uid();
    free(buffer);
    return same_uid;
}

const char* WmDaemon::arrivalRefusal(Job* job, bool forwarded) {
    // Executable n is kept for step n and goes with it.
    if (job->executables().size() > job->steps()->size())
        return "the job names more executables than it has steps";
    // Spool files are named by the store key and opened truncated, and
    // duplicates are found by id: the job must be one this daemon numbered
    // (a forwarded job was numbered by the daemon of this cluster that
    // forwards it, and gets a key of its own here).
    if (!forwarded && job->host() != myHostName()) return "the job names another job-queue daemon";
    string id;
    id.sprintf("%s.%d", job->host().c_str(), job->number());
    if (job->id() != id) return "the job id is not its host and number";
    // A step named outside its job would hold another job's step id.
    string prefix = id + ".";
    JobStepList::cursor_t cursor = nullptr;
    for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor)) {
        if (strncmp(step->id().c_str(), prefix.c_str(), prefix.length()) != 0 ||
            step->id().length() == prefix.length())
            return "a step id does not begin with the job id";
        // The step id is logged wherever the step is: after the job id it
        // is a step number, never a text of the submitter's.
        size_t digits = (size_t)(step->id().length() - prefix.length());
        if (digits > STEP_NUMBER_DIGITS || strspn(step->id().c_str() + prefix.length(), "0123456789") != digits)
            return "a step id is not its job id, a point and a number";
    }
    if (forwarded) return nullptr;
    if (job->jobqueue_key > 0 && job->jobqueue_key != job->number())
        return "the job's store key is not its number";
    int last = jobQueue != nullptr ? jobQueue->lastID() : 0;
    if (job->number() < 1 || job->number() > last)
        return "the job number was not handed out by this daemon";
    return nullptr;
}

void WmDaemon::jobArrivedFromSubmit(QvStream& stream) {
    // 1: the job.
    stream.decode();
    Element* decoded = nullptr;
    WmJob* arrived = nullptr;
    if (Element::route_decode(stream, decoded)) arrived = dynamic_cast<WmJob*>(decoded);
    if (arrived == nullptr) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot receive job from submit process.\n");
        Element::discard(decoded);
        return;
    }
    JobReference reference(arrived);
    WmJob* job = arrived;
    dprintfx(D_COMMAND | D_JOB, "@@@ JOB_ARRIVED from qvsubmit jobid %d sched %s\n",
             job->number(), peerText(job->host()).c_str());

    // 2: ties to the submitter and to this daemon. A forwarded job comes
    // from a daemon of this cluster (the transaction's filter), which
    // checked its submitter.
    Thread* running = Thread::getThread();
    bool forwarded = running != nullptr && dynamic_cast<ForwardRemoteJobInboundTransaction*>(running->transaction());
    bool remote = job->clusterInfo() != nullptr;
    if (!forwarded && !submitterOwnsJob(job)) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Job %s.%d failed security validation. Owner is %s\n",
                 peerText(job->host()).c_str(), job->number(),
                 job->credential() != nullptr ? peerText(job->credential()->userName()).c_str() : "");
        send_ack(stream, 0);
        return;
    }
    if (forwarded && !remote) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Forwarded job %s is refused: it has no cluster information.\n",
                 peerText(job->id()).c_str());
        send_ack(stream, 0);
        return;
    }
    if (const char* refusal = arrivalRefusal(job, forwarded)) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Job %s is refused: %s.\n", peerText(job->id()).c_str(), refusal);
        send_ack(stream, 0);
        return;
    }
    // The daemon later connects and mails there: the verified connection's
    // machine, not what the body says.
    QvUserCommand* command = runningUserCommand();
    if (command != nullptr && command->getMachine() != nullptr)
        job->submitHost(command->getMachine()->getMyName());

    // 3: the steps by the stream's version.
    if (arrivalEnergy(job, stream.getCommonVersion()) != 0) {
        send_ack(stream, 0);
        return;
    }

    // 4-5: the trees and the store.
    if (insertJob(job, 0) != 0) {
        dprintfx(D_ALWAYS,
                 "JOB_ARRIVED: InsertJob failed for Job %s.%d. No further processing will occur.\n",
                 job->host().c_str(), job->number());
        send_ack(stream, 0);
        return;
    }
    bool interactive = job->step_type == Job::INTERACTIVE;
    if (remote) {
        // A job for another cluster is never stored here; its spool files
        // are named by a key of this daemon.
        dprintfx(D_MULTICLUSTER | D_JOB, "(MUSTER)JOB_ARRIVED: Processing remote job %s.\n", job->id().c_str());
        if (job->host() != myHostName()) {
            job->jobqueue_key = createCluster();
            dprintfx(D_MULTICLUSTER,
                     "(MUSTER)JOB_ARRIVED: Getting new job queue key %d for job to use for executable file names.\n",
                     job->jobqueue_key);
        }
    } else if (!interactive) {
        // Until its files are in, a restart must not find the job whole.
        job->scheddFlags(job->scheddFlags() | WmJob::SCHEDD_ARRIVING);
    }
    if (!remote && (jobQueue == nullptr || jobQueue->store(job) < 0)) {
        long refused = 0;
        if (storeRefusalDue(&refused))
            dprintfx(D_ALWAYS,
                     "JOB_ARRIVED: Cannot store job %s in JobQueue. No further processing will "
                     "occur.%s\n",
                     job->id().c_str(), refusedSince(refused).c_str());
        send_ack(stream, 0);
        deleteJob(job);
        return;
    }

    // 6: the first acknowledgement.
    if (!send_ack(stream, 1)) {
        terminateJob(job, remote ? 0 : 1, false);
        return;
    }

    // 7: a batch job's executables and job command file; an interactive
    // job's programs stay with its parallel environment, and its steps'
    // clocks start now.
    if (interactive) {
        time_t now = time(nullptr);
        JobStepList::cursor_t cursor = nullptr;
        for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
            s->started(now);
    } else if (!receiveArrivingFiles(stream, job) || (!remote && !filesArrived(job))) {
        clearSpoolDirectory(job, 1);
        terminateJob(job, remote ? 0 : 1, false);
        send_ack(stream, 0);
        return;
    }
    if (remote) {
        remoteJobArrived(stream, job, forwarded);
        return;
    }

    // 8: the first step, locked until the end.
    Step* first = nullptr;
    {
        JobStepList::cursor_t cursor = nullptr;
        first = job->steps()->next(cursor);
    }
    // A job without steps has no first step either.
    string first_id = first != nullptr ? first->id() : string();
    ScheddStep* found = first != nullptr ? findStep(first_id, ARRIVAL) : nullptr;
    if (found == nullptr) {
        dprintfx(D_ALWAYS, "%s: Unable to find job step %s on Schedd BTree for recently added job %s.\n",
                 ARRIVAL, first_id.c_str(), job->id().c_str());
        clearSpoolDirectory(job, 1);
        terminateJob(job, 1, false);
        send_ack(stream, 0);
        return;
    }
    FirstStepHold hold(found);
    string named_id = job->id();
    if (ScheddJob* named = findJob(named_id)) {
        named->resolvePathNames();
        named->rel_jobRef(ARRIVAL);
    }
    string error;
    if (job->copyLocalClusterInputFiles(nullptr, error) != 0) {
        dprintfx(D_ALWAYS, "(MUSTER)%s: %s\n", ARRIVAL, error.c_str());
        hold.release();
        send_ack(stream, 2);
        dprintfx(D_MULTICLUSTER, "(MUSTER)%s: Routing error message to request.\n", ARRIVAL);
        stream.encode();
        if (!stream.route(error) || !stream.endofrecord(TRUE))
            dprintfx(D_ALWAYS, "(MUSTER)JOB_ARRIVED: Cannot route copyfile error message to request.\n");
        clearSpoolDirectory(job, 1);
        terminateJob(job, 1, false);
        return;
    }

    // 9: the second acknowledgement.
    if (!send_ack(stream, 1)) {
        hold.release();
        clearSpoolDirectory(job, 1);
        terminateJob(job, 1, false);
        return;
    }

    // 10-11: the owner's credentials (record 7), then the submitting
    // credential. The job is acknowledged: from here on it is kept.
    int route = command != nullptr ? command->routeFlag() : stream.routeFlag();
    if ((route & 0xffffff) == JobArrivedCmd && job->credential() != nullptr &&
        job->credential()->receiveExportedCreds(stream) < 0) {
        if (interactive) {
            hold.release();
            string text;
            text.sprintf("Error occured obtaining delegated DCE credentials for job %s[%s]. Job is not run.",
                         job->id().c_str(), peerText(job->name()).c_str());
            dontRun(job, text);
            return;
        }
        putJobOnUserHold(job, hold.record());
    }
    // Nothing more is said to the submitter: its connection goes now, not
    // after the store's update and the announcements below.
    ListenInfo::peerDone();
    job->submittingCredential(job->credential());
    dprintfx(D_STORE, "(%s)Spooling credentials\n", job->id().c_str());
    jobQueue->update(*job);
    dprintfx(D_STORE, "(%s)Spooled credentials\n", job->id().c_str());

    // 13: the job record.
    string id = job->id();
    ScheddJob* record = findJob(id);
    if (record == nullptr) {
        string text;
        text.sprintf("Unable to find recently arrived job %s[%s] in job tree. No further "
                     "processing will occur.\n",
                     job->id().c_str(), peerText(job->name()).c_str());
        hold.release();
        dprintfx(D_ALWAYS, "%s", text.c_str());
        if (interactive) {
            dontRun(job, text);
            return;
        }
        clearSpoolDirectory(job, 1);
        terminateJob(job, 1, false);
        return;
    }

    // 15: an interactive job goes to the first outside scheduler
    // registered, if any; then the central manager and the outside
    // schedulers.
    if (interactive) {
        _scheduler_registrations.shareLock(ARRIVAL);
        SchedulerRegistrationManager::cursor_t cursor = nullptr;
        for (SchedulerRegistration* r = _scheduler_registrations.getFirstSchedulerRegistration(cursor);
             r != nullptr; r = _scheduler_registrations.getNextSchedulerRegistration(cursor)) {
            if (r->schedulerId().empty()) continue;
            job->schedulerId(r->schedulerId());
            break;
        }
        _scheduler_registrations.unlock(ARRIVAL);
    }
    if (job->schedulerId() == OWN_SCHEDULER_ID) {
        if (!queueJobNew(job, record))
            dprintfx(D_ALWAYS,
                     "JOB_ARRIVED: Job %s is not announced to the central manager now; its next "
                     "job list will carry it.\n",
                     job->id().c_str());
        countLock(ARRIVAL);
        totalJobsSubmitted += job->steps()->size();
        countUnLock(ARRIVAL);
    }
    dprintfx(D_FULLDEBUG, "Send QVR_JOB_ADD_EVENT for job %s.\n", job->id().c_str());
    AddJobRmEvent* event = AddJobRmEvent::createNew();
    event->schedulerId(job->schedulerId());
    event->job(job);
    // A shared hold: arrivals code and queue their events side by side,
    // and only a change of the registrations waits for them.
    _scheduler_registrations.shareLock(ARRIVAL);
    _scheduler_registrations.queueEvent(event);
    _scheduler_registrations.unlock(ARRIVAL);

    record->rel_jobRef(ARRIVAL);
    hold.release();
}

bool WmDaemon::filesArrived(WmJob* job) {
    job->scheddFlags(job->scheddFlags() & ~(unsigned long long)WmJob::SCHEDD_ARRIVING);
    if (jobQueue->update(*job) == 0) return true;
    dprintfx(D_ALWAYS,
             "JOB_ARRIVED: Cannot update job %s in JobQueue. No further processing will occur.\n",
             job->id().c_str());
    return false;
}

int WmDaemon::receiveArrivingFiles(QvStream& stream, Job* job) {
    // Every file first, then their syncs and one shared folder sync.
    SpoolReception reception(spoolFiles(), spoolDirectory());
    stream.decode();
    if (!stream.skiprecord() || !receiveSubmitExecutables(stream, job, reception)) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot receive executables from request.\n");
        return 0;
    }
    Machine* machine = Thread::getThread() != nullptr ? Thread::getThread()->remoteMachine() : nullptr;
    int version = machine != nullptr ? machine->getLastKnownVersion() : QV_PROTOCOL_VERSION;
    if (version <= 99) return reception.commit() ? 1 : 0;
    int jcf = 0;
    stream.decode();
    if (!stream.skiprecord() || !stream.route(jcf)) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot receive JCF flag from request.\n");
        return 0;
    }
    if (jcf == 0) return reception.commit() ? 1 : 0;
    dprintfx(D_MULTICLUSTER, "(MUSTER)JOB_ARRIVED: Receiving users JCF.\n");
    stream.decode();
    if (!stream.skiprecord() || !receiveSubmitUsersJCF(stream, job, reception)) {
        dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot receive users JCF from request.\n");
        return 0;
    }
    return reception.commit() ? 1 : 0;
}

void WmDaemon::putJobOnUserHold(Job* job, ScheddStep* held) {
    const char* fn = "void WmDaemon::putJobOnUserHold(Job*)";
    const char* what = "Error occured obtaining delegated DCE credentials for job %s[%s]. Job will be placed on User Hold.";
    string line;
    line.sprintf(what, job->id().c_str(), peerText(job->name()).c_str());
    dprintfx(D_ALWAYS, "%s: %s\n", fn, line.c_str());
    time_t now = time(nullptr);
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        // The first step's lock is the arrival's already; each other step
        // of the new job is locked in turn, after it.
        ScheddStep* ss = held != nullptr && held->step == s ? held : findStep(s->id(), fn);
        if (ss == nullptr) continue;
        if (ss != held) ss->Lock(fn);
        ss->step->stepVars()->holdType(StepVars::USER_HOLD);
        requeueStepFlags(ss, s->flags() | Step::FLAG_USER_HOLD, now, now, s->lastSystemHoldTime());
        jobQueue->update(*s);
        if (ss != held) {
            ss->UnLock(fn);
            ss->rel_stepRef(fn);
        }
    }
    if (jobQueue->update(*job) < 0)
        dprintfx(D_ALWAYS,
                 "%s: Unable to update JobQueue with job %s[%s], for failure to obtain delegated "
                 "DCE credentials.\n",
                 fn, job->id().c_str(), peerText(job->name()).c_str());

    string recipients;
    if (delegated_dce_cred_failure++ == 0) recipients = administrators();
    if (job->credential() != nullptr) recipients += job->credential()->userName();
    LocalMailer mail;
    if (mail.initialize(recipients, string(), string()) != 0) return;
    mail.append_line("%s: %s\n", dprintf_command(), line.c_str());
    mail.send();
}

void WmDaemon::dontRun(Job* job, const string& message) {
    const char* label = "void WmDaemon::dontRun(Job*, string&)";
    dprintfx(D_ALWAYS, "%s: %s\n", label, message.c_str());
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) {
        ScheddStep* ss = findStep(s->id(), label);
        if (ss == nullptr) {
            // Not the daemon's: nobody counts it or listens for it.
            s->messages(message);
            s->started(0);
            s->state(Step::STATE_NOTRUN);
            s->returnCode(NOT_RUN_RETURN_CODE);
            s->setExitCodeForDstgSteps();
            continue;
        }
        ss->Lock(label);
        s->messages(message);
        s->started(0);
        dprintfx(D_JOB, "NOT_RUN: Forwarding NOTRUN to API.\n");
        // Through the state machine, so the per-state counts stay right.
        if (s->state() != Step::STATE_NOTRUN) requeueStep(ss, Step::STATE_NOTRUN);
        s->returnCode(NOT_RUN_RETURN_CODE);
        s->setExitCodeForDstgSteps();
        ss->flags |= DONT_TELL_NEGOTIATOR;
        tellAPI(ss);
        // Stored too: a restart must not bring back a step that cannot run.
        preserveStep(s);
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
}

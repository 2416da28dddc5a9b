// The job cache: the job-queue daemons' events applied to jobpath and
// global_steppath, and the readers' ways in.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "ResMgrDaemon.h"
#include "UserCommand.h"
#include "fwork/QvStream.h"
#include "job/JobStateChangeRmEvent.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

// Applies job and step events to two trees, jobs by id in jobpath and steps by id in
// global_steppath, and hands readers steps out of them. The owner index, jobs_by_owner, is changed
// here only while jobpath's write lock is held, so it follows that tree. Where locks nest, the
// order is job, then step, then tree. A lookup gives a reference that the finder releases or
// passes on, which keeps an entry alive after its tree has dropped it. Replacing or deleting a job
// takes its steps out of the step tree before jobpath lets the job go.
const char* const STEPPATH = "steppath.lock";

void lockTree(Semaphore& lock, const char* caller, const char* name, bool shared) {
    dprintfx(D_LOCK, "%s: Attempting to lock %s (%s)\n", caller, name, lock.state());
    if (shared)
        lock.pr();
    else
        lock.p();
    dprintfx(D_LOCK, "%s: Got %s %s lock\n", caller, name, shared ? "read" : "write");
}

void unlockTree(Semaphore& lock, const char* caller, const char* name) {
    dprintfx(D_LOCK, "%s: Releasing lock on %s\n", caller, name);
    lock.v();
}

// The steps of `job` in list order, read under the job's lock (held by
// the caller).
std::vector<Step*> stepsOf(Job* job) {
    std::vector<Step*> steps;
    JobStepList::cursor_t cursor = nullptr;
    for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor)) steps.push_back(s);
    return steps;
}

}  // namespace

// The job's reference is taken while the step's lock is held, because releaseStepsOfJob clears
// that pointer under the step's write lock. The caller releases the job; null means the step has
// none now.
Job* ResMgrDaemon::jobOfStep(Step* step, const char* label) {
    step->shareLockStep(label, __LINE__);
    Job* job = step->job();
    if (job != nullptr) job->get_ref(label);
    step->unlockStep(label, __LINE__);
    return job;
}

void ResMgrDaemon::releaseStepsOfJob(Job* job) {
    const char* label = "static void ResMgrDaemon::releaseStepsOfJob(Job*)";
    job->lockJob(label);
    for (Step* step : stepsOf(job)) {
        step->lockStep(label, __LINE__);
        // Only a pointer at this very job is cleared; a step that belongs to another job by now
        // keeps it.
        if (step->job() == job) step->job(nullptr);
        step->unlockStep(label, __LINE__);
    }
    job->unlockJob(label);
}

// Finds the job under the write lock, so that the index entry and the tree entry removed are of
// the same job. The reference from do_find keeps it alive past do_dequeue.
void ResMgrDaemon::removeFromJobpath(string& key) {
    const char* label = "void ResMgrDaemon::removeFromJobpath(string&)";
    lockTree(jobpath.lock, label, "jobpath", false);
    Job* job = jobpath.do_find(&key);
    if (job != nullptr) {
        jobs_by_owner.remove(job);
        jobpath.do_dequeue(&key);
    }
    unlockTree(jobpath.lock, label, "jobpath");
    if (job != nullptr) job->rel_ref(label);
}

int ResMgrDaemon::addJob(Job* job) {
    const char* label = "int ResMgrDaemon::addJob(Job*)";
    string key = job->id();
    std::string owner;
    // The owner is read before the tree is locked, which keeps the job-before-tree lock order. A
    // job for which ownerOf gives false goes into jobpath but is filed under no owner.
    job->shareLockJob(label);
    bool owned = JobsByOwner::ownerOf(job, owner);
    job->unlockJob(label);
    lockTree(jobpath.lock, label, "jobpath", false);
    int added = jobpath.do_enqueue(job, &key);
    if (added && owned) jobs_by_owner.file(job, owner);
    unlockTree(jobpath.lock, label, "jobpath");
    if (!added) {
        dprintfx(D_ALWAYS, "%s: Job %s already exists in jobpath\n", label, peerText(key).c_str());
        return -1;
    }
    dprintfx(D_FULLDEBUG, "%s: Job %s added to jobpath\n", label, peerText(key).c_str());
    job->shareLockJob(label);
    std::vector<Step*> steps = stepsOf(job);
    job->unlockJob(label);
    lockTree(global_steppath.lock, label, STEPPATH, false);
    for (Step* step : steps) {
        string id = step->id();
        // An id the tree already holds keeps its first step, and the job still counts as added. If
        // hostB.23 brought in hostB.22.1, a later hostB.22 with steps 0 to 2 gets only steps 0 and
        // 2 into the tree, and the result is still 0.
        if (global_steppath.do_enqueue(step, &id))
            dprintfx(D_FULLDEBUG, "%s: Step %s added to steppath\n", label, peerText(id).c_str());
        else
            dprintfx(D_ALWAYS, "%s: Step %s already exists in steppath\n", label, peerText(id).c_str());
    }
    unlockTree(global_steppath.lock, label, STEPPATH);
    return 0;
}

int ResMgrDaemon::updateJob(Job* job) {
    const char* label = "int ResMgrDaemon::updateJob(Job*)";
    string key = job->id();
    Job* cached = jobpath.find(&key);
    if (cached == nullptr) {
        dprintfx(D_FULLDEBUG, "%s: Job %s does not exists in jobpath, job will be added\n", label, peerText(key).c_str());
        return addJob(job);
    }
    cached->shareLockJob(label);
    std::vector<Step*> old_steps = stepsOf(cached);
    // These references keep the old steps, and the ids read from them below, alive once the job's
    // lock is free and the tree lets them go.
    for (Step* s : old_steps) s->get_ref(label);
    cached->unlockJob(label);
    lockTree(global_steppath.lock, label, STEPPATH, false);
    for (Step* s : old_steps) {
        string id = s->id();
        global_steppath.do_dequeue(&id);
    }
    unlockTree(global_steppath.lock, label, STEPPATH);
    for (Step* s : old_steps) s->rel_ref(label);
    // The old steps forget their job before it leaves jobpath, so an updateStep that still holds
    // one of them finds no job instead of the replaced one.
    releaseStepsOfJob(cached);
    removeFromJobpath(key);
    cached->rel_ref(label);
    return addJob(job);
}

// Gives 0 when the job and its steps are gone, -1 for an unknown id and -2 when a step is
// running-like. Both passes over the steps run under one write lock, so a refusal leaves the tree
// whole: with step 0 idle and step 1 running, the first pass stops at step 1 and step 0 has not
// been dequeued.
int ResMgrDaemon::deleteJob(const string& id) {
    const char* label = "int ResMgrDaemon::deleteJob(string)";
    string key = id;
    Job* job = jobpath.find(&key);
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "%s: Job %s not in jobpath Btree\n", label, peerText(key).c_str());
        return -1;
    }
    job->shareLockJob(label);
    std::vector<Step*> steps = stepsOf(job);
    for (Step* s : steps) s->get_ref(label);
    job->unlockJob(label);
    int rc = 0;
    lockTree(global_steppath.lock, label, STEPPATH, false);
    for (Step* s : steps) {
        string step_id = s->id();
        // The tree's entry decides, not the step the job lists. An id absent from the tree cannot
        // hold the delete back.
        Step* cached = global_steppath.do_find(&step_id);
        if (cached == nullptr) continue;
        bool running = cached->isRunningLike();
        if (running) {
            dprintfx(D_ALWAYS, "%s: Job %s not deleted because step %s in %s state\n", label, peerText(key).c_str(),
                     peerText(step_id).c_str(), cached->stateName());
            rc = -2;
        }
        cached->rel_ref(label);
        if (running) break;
    }
    if (rc == 0) {
        for (Step* s : steps) {
            string step_id = s->id();
            if (global_steppath.do_dequeue(&step_id))
                dprintfx(D_FULLDEBUG, "%s: Step %s removed from steppath\n", label, peerText(step_id).c_str());
        }
    }
    unlockTree(global_steppath.lock, label, STEPPATH);
    for (Step* s : steps) s->rel_ref(label);
    if (rc == 0) {
        releaseStepsOfJob(job);
        removeFromJobpath(key);
        dprintfx(D_FULLDEBUG, "%s: Job %s removed from jobpath\n", label, peerText(key).c_str());
    }
    job->rel_ref(label);
    return rc;
}

int ResMgrDaemon::updateStep(Step* step) {
    const char* label = "int ResMgrDaemon::updateStep(Step*)";
    string key = step->id();
    Step* old = global_steppath.find(&key);
    if (old == nullptr) {
        dprintfx(D_FULLDEBUG, "%s: Step %s not found, step can not be updated\n", label, peerText(key).c_str());
        return -1;
    }
    Job* job = jobOfStep(old, label);
    if (job == nullptr) {
        // A step its job let go: only the tree's entry is replaced.
        dprintfx(D_LOCK, "%s: Attempt to lock null Job exclusive at line %d\n", label, __LINE__);
        lockTree(global_steppath.lock, label, STEPPATH, false);
        global_steppath.do_dequeue(&key);
        global_steppath.do_enqueue(step, &key);
        unlockTree(global_steppath.lock, label, STEPPATH);
        old->rel_ref(label);
        return 0;
    }
    job->lockJob(label);
    old->lockStep(label, __LINE__);
    lockTree(global_steppath.lock, label, STEPPATH, false);
    global_steppath.do_dequeue(&key);
    unlockTree(global_steppath.lock, label, STEPPATH);
    // The step was unlocked between jobOfStep and lockStep, so its job may have let it go
    // meanwhile. The job's list is changed only if the step still belongs to it.
    if (old->job() == job) {
        JobStepList::cursor_t cursor = nullptr;
        job->steps()->delete_elem(old, cursor);
        job->addStep(step);
    }
    lockTree(global_steppath.lock, label, STEPPATH, false);
    global_steppath.do_enqueue(step, &key);
    unlockTree(global_steppath.lock, label, STEPPATH);
    old->unlockStep(label, __LINE__);
    job->unlockJob(label);
    job->rel_ref(label);
    old->rel_ref(label);
    return 0;
}

int ResMgrDaemon::changeStepState(JobStateChangeRmEvent& change) {
    const char* label = "int ResMgrDaemon::changeStepState(qvr_state_change_event_data*)";
    string key = change.step_id;
    int at = key.find('@');
    // The host part is cut off because the tree's keys lack it: in hostB.5.1@hostB the '@' is at
    // index 9, which leaves hostB.5.1. An id without '@' is used whole.
    if (at >= 0) key = key.substr(0, at);
    Step::state_code now = state_to_rm_step_state(change.new_state);
    Step* step = global_steppath.find(&key);
    if (step == nullptr) {
        dprintfx(D_ALWAYS, "%s: Step %s not found\n", label, peerText(key).c_str());
        return -1;
    }
    step->lockStep(label, __LINE__);
    // A repeat of the current state skips both setters, so nothing is logged and the previous
    // state survives. Date and code below are stored either way.
    if (now != step->state()) {
        // Step::state logs the change.
        step->state(now);
        step->savedState(now);
    }
    step->completionDate(change.completion_date);
    step->returnCode(change.completion_code);
    step->setExitCodeForDstgSteps();
    // Usage is optional; an event without it leaves the step's own figures as they were.
    if (change.usage) step->stepRusage()->copyFrom(*change.usage.get());
    step->unlockStep(label, __LINE__);
    step->rel_ref(label);
    return 0;
}

int ResMgrDaemon::changeJobMgr(const string& id, const string& new_job_mgr) {
    const char* label = "int ResMgrDaemon::changeJobMgr(string, string)";
    string key = id;
    Job* job = jobpath.find(&key);
    if (job == nullptr) {
        dprintfx(D_ALWAYS, "%s: Job %s not in jobpath Btree\n", label, peerText(key).c_str());
        return -1;
    }
    job->lockJob(label);
    // The job's id stays as it was, so its key in jobpath needs no change.
    job->name(new_job_mgr);
    job->unlockJob(label);
    job->rel_ref(label);
    return 0;
}

Step* ResMgrDaemon::findStep(const string& id) {
    const char* label = "Step* ResMgrDaemon::findStep(string)";
    string key = id;
    dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", label);
    Step* step = global_steppath.find(&key);
    dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", label);
    return step;
}

bool ResMgrDaemon::jobCached(const string& id) {
    string key = id;
    Job* job = jobpath.find(&key);
    if (job == nullptr) return false;
    job->rel_ref("bool ResMgrDaemon::jobCached(string)");
    return true;
}

void ResMgrDaemon::scan_steps(Vector<Step*>& out, const string& job_id, UserCommand* cmd) {
    const char* label = "void ResMgrDaemon::scan_steps(Vector<Step*>&, string, UserCommand*)";
    string key = job_id;
    Job* job = jobpath.find(&key);
    if (job == nullptr) return;
    job->shareLockJob(label);
    for (Step* s : stepsOf(job)) {
        string id = s->id();
        dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", label);
        Step* cached = global_steppath.find(&id);
        dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", label);
        // The tree's step is judged, not the one the job lists, and an accepted one goes out still
        // carrying the reference from find, for the caller to release.
        if (cached != nullptr && cmd->check_step(cached))
            out.insert(cached);
        else if (cached != nullptr)
            cached->rel_ref(label);
    }
    job->unlockJob(label);
    job->rel_ref(label);
}

std::vector<Step*> ResMgrDaemon::cachedSteps(const char* label) {
    std::vector<Step*> steps;
    lockTree(global_steppath.lock, label, "global_steppath", true);
    BT_Path::Levels stack(0, 5);
    for (Step* s = global_steppath.Path.locate_first(stack); s != nullptr; s = global_steppath.Path.locate_next(stack)) {
        // Taken under the read lock, so that no step can vanish once the tree is unlocked. The
        // caller releases each one.
        s->get_ref(label);
        steps.push_back(s);
    }
    unlockTree(global_steppath.lock, label, "global_steppath");
    return steps;
}

std::vector<Step*> ResMgrDaemon::cachedStepsOfOwners(Vector<string>& owners, const char* label) {
    std::vector<Step*> listed;
    for (Job* job : jobs_by_owner.jobsOf(owners, label)) {
        job->shareLockJob(label);
        for (Step* s : stepsOf(job)) {
            s->get_ref(label);
            listed.push_back(s);
        }
        job->unlockJob(label);
        job->rel_ref(label);
    }
    // A job may list a step whose id the tree holds for another job's step,
    // or not at all: only the tree's own steps are answered, as a walk of
    // the tree answers them.
    std::vector<Step*> steps, others;
    steps.reserve(listed.size());
    lockTree(global_steppath.lock, label, "global_steppath", true);
    BT_Path::Levels stack(0, 5);
    // Pointers are compared, not ids: when hostB.22.1 is cached for hostB.23, the step of that id
    // listed by hostB.22 goes to others.
    for (Step* s : listed) {
        string id = s->id();
        (global_steppath.Path.locate_value(stack, &id) == s ? steps : others).push_back(s);
    }
    unlockTree(global_steppath.lock, label, "global_steppath");
    for (Step* s : others) s->rel_ref(label);
    // Ids compare as text, so hostB.11.0 comes before hostB.2.0. As the tree holds one step per
    // id, equal ids here are the same step, and duplicates end up side by side for the loop below.
    std::sort(steps.begin(), steps.end(), [](Step* a, Step* b) { return strcmp(a->id().c_str(), b->id().c_str()) < 0; });
    // A step two jobs list comes once.
    size_t kept = 0;
    for (size_t i = 0; i < steps.size(); i++) {
        // Each duplicate carries a reference of its own, which is released: from a, a, b the
        // second a is dropped and b moves to slot 1, giving a length of 2.
        if (kept > 0 && steps[kept - 1] == steps[i])
            steps[i]->rel_ref(label);
        else
            steps[kept++] = steps[i];
    }
    steps.resize(kept);
    return steps;
}

// Reads a step id and then a time, and looks the step up only once both have arrived. No answer is
// written to the stream, and the id is used as sent, without cutting at '@'.
void ResMgrDaemon::jobEligibleCommand(QvStream& stream) {
    const char* label = "void ResMgrDaemon::jobEligibleCommand(QvStream&)";
    string id;
    stream.decode();
    if (!stream.route(id)) {
        dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Cannot receive stepid from schedd.\n");
        return;
    }
    dprintfx(D_COMMAND, "@@@ JobEligible %s\n", peerText(id).c_str());
    int eligible = 0;
    if (!stream.route(eligible)) {
        dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Step %s cannot receive eligibility time from schedd.\n", peerText(id).c_str());
        return;
    }
    stream.skiprecord();
    dprintfx(D_FULLDEBUG, "JOB ELIGIBILITY: Step %s new eligibility time %d.\n", peerText(id).c_str(), eligible);
    Step* step = global_steppath.find(&id);
    if (step == nullptr) {
        dprintfx(D_ALWAYS, "%s: Step %s not found\n", label, peerText(id).c_str());
        return;
    }
    step->lockStep(label, __LINE__);
    step->eligibilityTime((time_t)eligible);
    step->unlockStep(label, __LINE__);
    step->rel_ref(label);
}

// Job arrival's checks of each step by the sender's version, and the energy
// settings a step takes from its energy tag.
#include <cstdlib>
#include <ctime>

#include "WmDaemon.h"
#include "job/Job.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/UserLookup.h"

namespace {

// The test is "below", so a sender at 230 itself already takes the energy path.
const int FIRST_ENERGY_VERSION = 230;

string ownerOfJob(Job* job) {
    return job->credential() != nullptr ? job->credential()->userName() : string();
}

// The uid of `user`, -1 when there is none.
int uidOf(const string& user) {
    // The entry's strings live in the separate buffer, so the uid is taken before the buffer is
    // freed. The null start keeps free() harmless if nothing was allocated.
    struct passwd entry;
    char* buffer = nullptr;
    int uid = getpwnam_qv(user.c_str(), &entry, &buffer, 1024) == 0 ? (int)entry.pw_uid : -1;
    free(buffer);
    return uid;
}

}  // namespace

// Runs before insertJob and the store, so a refusal leaves nothing to undo there. The first
// refused step ends the loop, and the caller answers any nonzero code with acknowledgement 0.
int WmDaemon::arrivalEnergy(Job* job, int version) {
    string owner = ownerOfJob(job);
    JobStepList::cursor_t cursor = nullptr;
    for (Step* step = job->steps()->next(cursor); step != nullptr;
         step = job->steps()->next(cursor)) {
        // The version is the stream's, so all steps of a job take the same branch. At 229 a halvex
        // step refuses the job and other steps pass with their energy settings untouched; at 230
        // each step goes to stepEnergy instead.
        if (version < FIRST_ENERGY_VERSION) {
            if (step->parallelMode() == Step::HALVEX) {
                dprintfx(D_ALWAYS,
                         "JOB_ARRIVED: The halvex job %s is rejected.  HX/A and HX/B jobs are no "
                         "longer supported.\n",
                         job->id().c_str());
                return ARRIVAL_HALVEX_REFUSED;
            }
            continue;
        }
        if (stepEnergy(step, owner) != 0) {
            dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot find the energy policy tag for the job.\n");
            return ARRIVAL_ENERGY_REFUSED;
        }
    }
    return 0;
}

// Returns -1 only when energy ends up on and its tag cannot be used. A step without a tag, a step
// that shares its nodes, or a daemon with energy disabled just gets energy off, and the job is
// still accepted.
int WmDaemon::stepEnergy(Step* step, const string& owner) {
    const char* fn = __PRETTY_FUNCTION__;
    StepVars* vars = step->stepVars();
    if (vars->EnergyPolicyTag().empty() || step->sharingType() != Step::NOT_SHARED) {
        step->EnergyOff();
        dprintfx(D_FULLDEBUG, "%s: ENERGY function is disabled for step %s\n", fn,
                 step->id().c_str());
    } else if (isEnergyEnabled) {
        step->EnergyOn();
        step->energySavedPct(vars->energySavingPct());
        step->perfDegradation(vars->maxPerfDegradationPct());
        // Set before the owner's name is put in front: energyTagWithOwner passes the longer form
        // only to the StepVars setter.
        step->powerPolicyTag(vars->EnergyPolicyTag());
        dprintfx(D_FULLDEBUG, "%s: ENERGY function is enabled for step %s\n", fn,
                 step->id().c_str());
    } else {
        step->EnergyOff();
        dprintfx(D_ALWAYS,
                 "WARN: %s: ENERGY function is disabled on Schedd, energy aware keywords in JCF "
                 "will be ignored for step %s\n",
                 fn, step->id().c_str());
    }
    if (step->isEnergyOn() && energyTagWithOwner(step, owner) != 0) return -1;
    dprintfx(D_FULLDEBUG, "%s: flag = %d, freq = %d\n", fn, step->isEnergyOn() ? 1 : 0,
             step->powerCPUFreq());
    return 0;
}

int WmDaemon::energyTagWithOwner(Step* step, const string& owner) {
    const char* fn = __PRETTY_FUNCTION__;
    StepVars* vars = step->stepVars();
    string etag = vars->EnergyPolicyTag();
    // A tag without a user part (no "." after its first character) is the
    // owner's.
    int dot = etag.find('.');
    // With owner u1, "nightly" becomes "u1.nightly", while "u2.nightly" has its point at index 2
    // and stays as it is.
    if (dot <= 0) {
        string named = owner;
        named += ".";
        named += etag;
        // Written back to the step's variables before the caller stores the job, so later readers
        // see the tag with its user.
        vars->EnergyPolicyTag(named);
        etag = named;
        dprintfx(D_FULLDEBUG, "%s: now wetag = %s\n", fn, peerText(etag).c_str());
    }
    dprintfx(D_JOB, "%s: step tag = %s\n", fn, peerText(step->powerPolicyTag()).c_str());
    // The tag found belongs to this method, which deletes it once the frequency is chosen.
    QvEnergyTag* tag = isEnergyTagExists(etag, step);
    string name = getEtagName(etag);
    dprintfx(D_JOB, "%s: petag = %p, netag = %s\n", fn, (void*)tag, peerText(name).c_str());
    string user = getUserNameOfETag(etag);
    if (tag == nullptr) {
        // The owner's own new tag: this run measures it at the nominal
        // frequency.
        if (user.empty() || user != owner) return -1;
        step->FirstTimeRun(true);
        step->powerCPUFreq(QvEnergyUtil::get_nominal_freq(0));
        return 0;
    }
    // The tag is deleted right after this call on success and failure alike, so the callee must
    // not keep the pointer.
    int rc = chooseTaggedFrequency(step, tag, user.empty() ? owner : user, name);
    delete tag;
    return rc;
}

int WmDaemon::chooseTaggedFrequency(Step* step, QvEnergyTag* tag, const string& user,
                                    const string& name) {
    const char* fn = __PRETTY_FUNCTION__;
    step->EnergyOn();
    step->FirstTimeRun(false);
    // With an external program the frequency stays open: -1 and zero estimates stand in for it.
    // This returns early, so neither the tag's last use nor the wall clock is touched.
    if (!energyFrequencyProgram().empty()) {
        step->powerCPUFreq(-1);
        step->estimatedPower(0.0);
        step->estimatedTime(0);
        dprintfx(D_FULLDEBUG, "%s: use external program to determine the frequency.\n", fn);
        return 0;
    }
    time_t now = time(nullptr);
    dprintfx(D_FULLDEBUG, "%s: euname = %s\n", fn, peerText(user).c_str());
    // This is the uid of the tag's user, who need not be the job's owner.
    int uid = uidOf(user);
    if (uid < 0) {
        dprintfx(D_ALWAYS, "%s: ENERGY: ERROR: Can't get the uid of user %s, reject the job\n", fn,
                 peerText(user).c_str());
        return -1;
    }
    updateDBLastUsedTime(name, uid, now);
    int frequency = selectedFrequency(step, tag);
    // Zero or less means no frequency was selected and refuses the job; the last use recorded
    // above stays.
    if (frequency <= 0) return -1;
    step->powerCPUFreq(frequency);
    int idx = tag->indexOf(frequency);
    dprintfx(D_FULLDEBUG, "%s: idx = %d, freq = %d\n", fn, idx, frequency);
    // A frequency without a row in the tag is still used, but the step's estimates are left as
    // they were.
    if (idx >= 0) {
        step->estimatedPower(tag->row(idx).power);
        step->estimatedTime(tag->row(idx).time);
    }
    // Limits are adjusted only for a step that asks for it and only when the chosen frequency
    // differs from the nominal one.
    if (step->stepVars()->wallClockAdjust() != 0 &&
        frequency != QvEnergyUtil::get_nominal_freq(0))
        adjustWallClock(step, tag, 3, frequency);
    return 0;
}

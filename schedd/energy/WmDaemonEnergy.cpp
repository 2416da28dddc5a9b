// The job-queue daemon's energy calculations: its members over
// EnergyPrediction and EnergyFrequencyChoice, and the parts of a tag's text.
#include "EnergyFrequencyChoice.h"
#include "EnergyPrediction.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/UserLookup.h"

namespace {

// The prediction is built over the bare coefficient pointer and takes no share in its ownership,
// so each caller uses it as a temporary within one statement while node_coeff holds the object.
// The pointer is null once readEnergyCoefficients has failed to read the database.
EnergyPrediction predictionOf(const std::shared_ptr<QvCoEfficients>& coefficients) {
    return EnergyPrediction(coefficients.get(), QvEnergyUtil::get_nominal_freq(0));
}

// Returns an empty name when the step, its job or the job's credential is missing, so callers need
// no checks of their own.
string ownerOf(const Step* step) {
    Job* job = step == nullptr ? nullptr : step->job();
    if (job == nullptr || job->credential() == nullptr) return string();
    return job->credential()->userName();
}

}  // namespace

int WmDaemon::predictePower(WmStep* step, int i, double& power) {
    return predictionOf(node_coeff).predictePower(step, i, power);
}

int WmDaemon::predicteTime(WmStep* step, int i, int& time) {
    return predictionOf(node_coeff).predicteTime(step, i, time);
}

int WmDaemon::perfDegrade(WmStep* step, int predicted_time, double& degradation) {
    return predictionOf(node_coeff).perfDegrade(step, predicted_time, degradation);
}

int WmDaemon::energySaving(WmStep* step, double predicted_energy, double& saving) {
    return predictionOf(node_coeff).energySaving(step, predicted_energy, saving);
}

int WmDaemon::getCoeffFreqidx(int frequency) { return predictionOf(node_coeff).getCoeffFreqidx(frequency); }

// A job without a credential still gets this far: its owner is the empty string, and the result of
// the user lookup is not tested before the uid is passed on.
QvEnergyTag* WmDaemon::genEnergyTag(WmStep* step) {
    if (step == nullptr || step->job() == nullptr) return nullptr;
    string owner = ownerOf(step);
    int uid = -1, gid = -1;
    qv_getUserID(owner.c_str(), uid, gid);  // -1 when unknown
    return predictionOf(node_coeff).genEnergyTag(step, owner.c_str(), uid);
}

int WmDaemon::selectedFrequency(Step* step, QvEnergyTag* tag) {
    return EnergyFrequencyChoice::selectedFrequency(step, tag, QvEnergyUtil::get_nominal_freq(0));
}

int WmDaemon::adjustWallClock(Step* step, QvEnergyTag* tag, int which, int frequency) {
    return EnergyFrequencyChoice::adjustWallClock(step, tag, which, frequency, QvEnergyUtil::get_nominal_freq(0));
}

// Takes the text before the first dot: "alice.fast" gives "alice". Both "fast" and ".fast" give an
// empty user, which isEnergyTagExists replaces with the step's owner.
string WmDaemon::getUserNameOfETag(const string& etag) {
    int dot = etag.find('.');
    string user = dot < 0 ? string() : etag.substr(0, dot);
    dprintfx(D_FULLDEBUG, "%s: etag = %s\n", __PRETTY_FUNCTION__, peerText(user).c_str());
    return user;
}

// Only the first dot separates, so "alice.fast.v2" gives "fast.v2". Without a user before the dot
// the text stays whole: ".fast" keeps its dot.
string WmDaemon::getEtagName(const string& etag) {
    int dot = etag.find('.');
    string name = dot <= 0 ? etag : etag.substr(dot + 1);
    dprintfx(D_FULLDEBUG, "%s: etag = %s\n", __PRETTY_FUNCTION__, peerText(name).c_str());
    return name;
}

// The result is null both for an unknown user and for a tag that was not found;
// findEnergyTagFromDB clears the pointer before its lookup, so its return value is not needed
// here.
QvEnergyTag* WmDaemon::isEnergyTagExists(const string& etag, Step* step) {
    string user = getUserNameOfETag(etag);
    if (user.empty()) user = ownerOf(step);
    string name = getEtagName(etag);
    QvEnergyTag* tag = nullptr;
    findEnergyTagFromDB(user, name, &tag, step);
    return tag;
}

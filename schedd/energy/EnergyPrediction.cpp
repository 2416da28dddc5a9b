/*
 * Predicts how a step that has run once would behave at other CPU frequencies and collects the
 * results in an energy tag. genEnergyTag drives the work: for each available frequency it finds
 * the coefficient row, predicts power and run time from the step's measured counters, and compares
 * time and energy with the measured run. The helpers answer 0 or -1 and write their output
 * argument only on success, so callers set a starting value first. The coefficients and the
 * nominal frequency belong to the object and are only read here.
 */
#include "EnergyPrediction.h"

#include <cmath>
#include <climits>
#include <ctime>
#include <vector>

#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "job/Step.h"
#include "util/Dprintf.h"

// The whole span from start to completion, preempted time included; users that need the time
// actually spent running subtract preemptedTime() themselves. The step must not be null, which the
// callers check beforehand.
int EnergyPrediction::runTime(const Step* step) {
    return static_cast<int>(step->completionDate() - step->startTime());
}

// Without a coefficient table the answer is -1, which genEnergyTag treats like a frequency the
// table does not hold.
int EnergyPrediction::getCoeffFreqidx(int frequency) const {
    dprintfx(D_FULLDEBUG, "%s: Enter(%d).\n", __PRETTY_FUNCTION__, frequency);
    int idx = coeff == nullptr ? -1 : coeff->indexOf(frequency);
    dprintfx(D_FULLDEBUG, "%s: Leave(%d).\n", __PRETTY_FUNCTION__, idx);
    return idx;
}

// The one guard for both predictions: a non-null result also proves that the step and the table
// exist, so the callers use them without another test. The row still belongs to the table and must
// not be freed.
const QvCoEfficients::Row* EnergyPrediction::rowFor(const Step* step, int i) const {
    if (step == nullptr || coeff == nullptr || i < 0 || i >= coeff->size()) return nullptr;
    return &coeff->row(i);
}

int EnergyPrediction::predictePower(const Step* step, int i, double& power) const {
    dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", __PRETTY_FUNCTION__, (const void*)step, i);
    int rc = -1;
    if (const QvCoEfficients::Row* row = rowFor(step, i)) {
        const QvCoEfficients::Row& c = *row;
        // A linear model of the step's instruction and memory rates: with a = 2, b = 0.5, c = 100,
        // 10 GIPS and 40 GB/s it gives 20 + 20 + 100 = 140. A result that is not finite leaves
        // `power` as the caller set it.
        double p = c.a * step->stepGIPS() + c.b * step->stepGBS() + c.c;
        if (std::isfinite(p)) {
            power = p;
            rc = 0;
        }
    }
    dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", __PRETTY_FUNCTION__, rc, power);
    return rc;
}

int EnergyPrediction::predicteTime(const Step* step, int i, int& time) const {
    dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", __PRETTY_FUNCTION__, (const void*)step, i);
    int rc = -1;
    if (const QvCoEfficients::Row* row = rowFor(step, i)) {
        const QvCoEfficients::Row& c = *row;
        int t0 = runTime(step);
        double cpi = step->stepCPI();
        double gbs = step->stepGBS();
        dprintfx(D_FULLDEBUG, "%s: com = %d, started = %d, t0 = %d, cpi = %10.2f, gps = %10.2f\n",
                 __PRETTY_FUNCTION__, (int)step->completionDate(), (int)step->startTime(), t0, cpi, gbs);
        dprintfx(D_FULLDEBUG, "%s: [%d] freq = %d, fd = %f, fe = %f, ff = %f\n", __PRETTY_FUNCTION__, i,
                 c.frequency, c.d, c.e, c.f);
        // CPI and both frequencies divide; none may be 0 or less.
        if (cpi > 0 && nominal_freq > 0 && c.frequency > 0) {
            double fnom = nominal_freq;
            // The bracket is the CPI expected at the new frequency. Its ratio to the measured CPI,
            // times the ratio of nominal to new frequency, scales the measured time. With d = 1
            // and e = f = 0 the CPI is unchanged, so 100 s at 2400000 become 120 s at 2000000.
            double t = t0 * (c.d * cpi + gbs * cpi / (fnom * 64000.0) * c.e + c.f) / cpi * fnom / c.frequency;
            // Tested before the cast, because a double outside the int range has no defined
            // conversion.
            if (std::isfinite(t) && t > (double)INT_MIN - 1.0 && t < (double)INT_MAX + 1.0) {
                time = static_cast<int>(t);  // toward zero
                rc = 0;
            }
        }
    }
    dprintfx(D_FULLDEBUG, "%s: Leave(%d,%d).\n", __PRETTY_FUNCTION__, rc, time);
    return rc;
}

int EnergyPrediction::perfDegrade(const Step* step, int predicted_time, double& degradation) const {
    dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", __PRETTY_FUNCTION__, (const void*)step, predicted_time);
    int rc = -1;
    if (step != nullptr) {
        int t0 = runTime(step);
        if (t0 == 0) {
            dprintfx(D_ALWAYS, "%s: ERROR: the job running time is 0.\n", __PRETTY_FUNCTION__);
        } else {
            // The cast keeps this from being an integer division: 120 s predicted against 100 s
            // measured gives 0.2, where whole numbers would give 0. A predicted run shorter than
            // the measured one gives a negative value.
            degradation = (double)predicted_time / t0 - 1;
            rc = 0;
            dprintfx(D_FULLDEBUG, "%s: com = %d, started = %d, t0 = %d, est_time = %d, perfd = %10.2f\n",
                     __PRETTY_FUNCTION__, (int)step->completionDate(), (int)step->startTime(), t0, predicted_time,
                     degradation);
        }
    }
    dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", __PRETTY_FUNCTION__, rc, degradation);
    return rc;
}

int EnergyPrediction::energySaving(const Step* step, double predicted_energy, double& saving) const {
    dprintfx(D_FULLDEBUG, "%s: Enter(%p,%10.2f).\n", __PRETTY_FUNCTION__, (const void*)step, predicted_energy);
    int rc = -1;
    if (step != nullptr) {
        // Preempted time is taken out because the step was not running then: 100 s with 20 s
        // preempted at a power of 200 make 16000. A predicted energy of 12000 is then a saving of
        // 0.25, and one above 16000 is a negative saving.
        double e0 = (double)(runTime(step) - step->preemptedTime()) * step->stepPowerConsumption();
        // The measured energy divides: a run with none gives no saving.
        double s = e0 > 0 ? 1 - predicted_energy / e0 : NAN;
        dprintfx(D_FULLDEBUG, "%s: p0 = %f, est_power = %f, engsavpct = %f\n", __PRETTY_FUNCTION__, e0,
                 predicted_energy, s);
        if (std::isfinite(s)) {
            saving = s;
            rc = 0;
        }
    }
    dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", __PRETTY_FUNCTION__, rc, saving);
    return rc;
}

// The caller owns the returned tag and must delete it; without a step there is none. A frequency
// that cannot be predicted is logged and left out, so the tag may hold fewer rows than there are
// frequencies, or none.
QvEnergyTag* EnergyPrediction::genEnergyTag(const Step* step, const char* owner, int uid) const {
    dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", __PRETTY_FUNCTION__, (const void*)step, nominal_freq);
    if (step == nullptr) {
        dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", __PRETTY_FUNCTION__, -1, 0.0);
        return nullptr;
    }
    QvEnergyTag* tag = new QvEnergyTag;
    tag->energy_tag_name = step->powerPolicyTag();
    tag->job_step_id = step->id();
    tag->user_id = uid;
    tag->user_name = owner;
    tag->last_update = time(nullptr);
    std::vector<int> frequencies;
    QvEnergyUtil::get_available_freqs(frequencies, 0);
    for (int f : frequencies) {
        // The nominal row takes the measured power and time as they are, with saving and
        // degradation 0 because it is the run the others are compared with. It needs no
        // coefficients.
        if (f == nominal_freq) {
            tag->set_array_data(f, step->stepPowerConsumption(), 0, runTime(step) - step->preemptedTime(), 0);
            continue;
        }
        int i = getCoeffFreqidx(f);
        if (i < 0) {
            dprintfx(D_ALWAYS, "%s: ENERGY: Can't find coefficients for frequency %d\n", __PRETTY_FUNCTION__, f);
            continue;
        }
        // Declared inside the loop so that a value from one frequency cannot slip into the row of
        // the next.
        double power = 0, degradation = 0, saving = 0;
        int t = 0;
        // The order matters: the saving is worked out from the power and time that the first two
        // calls fill in, and a failure stops the chain before unset values are used.
        if (predictePower(step, i, power) != 0 || predicteTime(step, i, t) != 0 ||
            energySaving(step, (double)t * power, saving) != 0) {
            dprintfx(D_ALWAYS, "%s: ENERGY: Can't predict the step for frequency %d\n", __PRETTY_FUNCTION__, f);
            continue;
        }
        perfDegrade(step, t, degradation);  // a failure leaves 0
        tag->set_array_data(f, power, saving, t, degradation);
    }
    tag->display_etag(1);
    dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", __PRETTY_FUNCTION__, tag->size(), step->stepPowerConsumption());
    return tag;
}

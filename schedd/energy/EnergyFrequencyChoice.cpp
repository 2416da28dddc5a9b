/*
 * Matches a step's energy or performance requirement against the rows of an energy tag, and
 * stretches the step's wall-clock limit for the slowdown the tag predicts. selectedFrequency scans
 * the rows in order and answers a frequency or a code of 0 or less. The limit is handled apart
 * from that: adjustWallClock traces the call, and raiseWallClock looks up the rows for the nominal
 * and the chosen frequency and changes the step's limit in place. A caller therefore passes the
 * chosen frequency on itself.
 */
#include "EnergyFrequencyChoice.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "job/QvEnergyTag.h"
#include "job/QvLimit.h"
#include "job/Step.h"
#include "util/Dprintf.h"
#include "util/TextFunctions.h"

// The scan stops at the first row that settles the question, so the result depends on row order:
// for a degradation limit the rows must run from the smallest degradation to the greatest.
int EnergyFrequencyChoice::selectedFrequency(const Step* step, const QvEnergyTag* tag, int nominal) {
    dprintfx(D_JOB, "%s: Enter(%p, %p)\n", __PRETTY_FUNCTION__, (const void*)step, (const void*)tag);
    if (step == nullptr || tag == nullptr) {
        int rc = step == nullptr ? -1 : -3;
        dprintfx(D_JOB, "%s: Leave(%d)\n", __PRETTY_FUNCTION__, rc);
        return rc;
    }
    // The step states percentages and the rows hold fractions, so 10 becomes 0.10 before they are
    // compared.
    double saving_req = step->energySavedPct() / 100.0;
    double max_degradation = step->perfDegradation() / 100.0;
    dprintfx(D_JOB, "%s: power_saving_req= %f, max_perf_degra = %f\n", __PRETTY_FUNCTION__, saving_req,
             max_degradation);
    int freq = 0;
    int pos = -1;
    // When both requirements are set, the saving alone decides and the degradation limit is not
    // looked at.
    if (saving_req != 0 || max_degradation != 0) {
        freq = -2;
        int i = 0;
        // With a limit of 0.10 and row degradations 0, 0.05 and 0.12, the scan stops at row 2 and
        // picks row 1. If the first row already exceeds the limit, `pos` stays -1 with `i` at 0,
        // which leads to the nominal frequency below.
        for (; i < tag->size(); i++) {
            const QvEnergyTag::Row& r = tag->row(i);
            dprintfx(D_FULLDEBUG | D_NOHEADER,
                     "selectedFrequency():[%d] psav = %6.2f,, pdeg = %6.2f, freq = %d, estpw = %f, est_time = %d\n",
                     i, r.saving, r.degradation, r.frequency, r.power, r.time);
            if (saving_req != 0) {
                if (r.saving >= saving_req) {
                    pos = i;
                    break;
                }
            } else if (r.degradation >= max_degradation) {
                // An equal row is within the limit; a greater one is not, so
                // the row before it (the nominal frequency before the first).
                pos = r.degradation == max_degradation ? i : i - 1;
                break;
            }
        }
        // An empty tag also arrives here; its size of 0 makes `pos` -1, so the answer stays -2.
        if (saving_req == 0 && i == tag->size()) pos = tag->size() - 1;  // every row within the limit
        if (pos >= 0)
            freq = tag->row(pos).frequency;
        else if (saving_req == 0 && i < tag->size())
            freq = nominal;
        dprintfx(D_FULLDEBUG, "%s: pos = %d, freq = %d, i = %d, max_perf_degra = %f, power_saving_req = %f\n",
                 __PRETTY_FUNCTION__, pos, freq, i, max_degradation, saving_req);
        if (freq == -2) dprintfx(D_ALWAYS, "%s: Error: Can't find proper frequency for the job\n", __PRETTY_FUNCTION__);
    }
    dprintfx(D_JOB, "%s: pos = %d, freq = %d\n", __PRETTY_FUNCTION__, pos, freq);
    dprintfx(D_JOB, "%s: Leave(%d)\n", __PRETTY_FUNCTION__, freq);
    return freq;
}

int EnergyFrequencyChoice::adjustTimes() {
    // The static is set on the first call, and the language makes threads that arrive meanwhile
    // wait for it. A later change of the environment variable has no effect in this process.
    static const int times = [] {
        const char* text = getenv("ENERGY_ADJ_TIMES");
        int value = 0;
        if (text == nullptr || atoi32x(text, &value) != 0 || value <= 0) return 2;
        return value;
    }();
    return times;
}

int EnergyFrequencyChoice::adjustWallClock(Step* step, const QvEnergyTag* tag, int which, int frequency,
                                           int nominal) {
    dprintfx(D_FULLDEBUG, "%s: Enter(%p,%d).\n", __PRETTY_FUNCTION__, (const void*)step, frequency);
    int rc = raiseWallClock(step, tag, which, frequency, nominal);
    // With the soft limit in force after it.
    dprintfx(D_FULLDEBUG, "%s: Leave(%d,%10.2f).\n", __PRETTY_FUNCTION__, rc,
             step ? (double)step->stepVars()->wallClockLimit().soft : -1.0);
    return rc;
}

int EnergyFrequencyChoice::raiseWallClock(Step* step, const QvEnergyTag* tag, int which, int frequency,
                                          int nominal) {
    if (step == nullptr || tag == nullptr) return 0;
    QvLimit& limit = step->stepVars()->wallClockLimit();
    long long hard = limit.hard, soft = limit.soft;
    long long new_hard = -1, new_soft = -1;
    int t0 = 0, tn = 0;
    double pn = 0;
    // A frequency without a row leaves its values at 0. With no nominal row `t0` is 0, so the
    // adjusted value is 0 and cannot exceed a limit; with no row for the chosen frequency the
    // nominal time is used unstretched.
    for (int i = 0; i < tag->size(); i++) {
        const QvEnergyTag::Row& r = tag->row(i);
        if (r.frequency == nominal) t0 = r.time;
        if (r.frequency == frequency) {
            tn = r.time;
            pn = r.degradation;
        }
    }
    // With a factor of 2, a degradation of 0.25 and a nominal time of 3600 s this gives (0.5 + 1)
    // * 3600 = 5400 s.
    double adjusted_value = (adjustTimes() * pn + 1) * t0;
    dprintfx(D_FULLDEBUG, "%s: ENERGY: jcf_val: hard = %d, soft = %d\n", __PRETTY_FUNCTION__, (int)hard, (int)soft);
    // A degradation read from the database may be anything: a value the
    // limit cannot hold changes nothing.
    if (!std::isfinite(adjusted_value) || adjusted_value <= (double)INT_MIN - 1.0 ||
        adjusted_value >= (double)INT_MAX + 1.0) {
        dprintfx(D_ALWAYS, "%s: ENERGY: the adjusted wall clock limit of step %s is out of range; it is kept.\n",
                 __PRETTY_FUNCTION__, step->id().c_str());
        return 0;
    }
    // The range test has to come first, since converting a double that does not fit an int is
    // undefined. Its bounds lie one beyond the int range because the conversion drops the
    // fraction.
    int adjusted = static_cast<int>(adjusted_value);
    dprintfx(D_FULLDEBUG, "%s: ENERGY: adj_val = %d, ptn = %10.2f, t0 = %d, tn = %d\n", __PRETTY_FUNCTION__,
             adjusted, pn, t0, tn);
    // -1 is no limit at all: there is nothing to raise.
    if ((which & 1) && soft >= 0 && adjusted > soft) new_soft = adjusted;
    if ((which & 2) && hard >= 0 && adjusted > hard) new_hard = adjusted;
    // When neither limit is to rise, set is not called and both keep their values.
    if (new_soft != -1 || new_hard != -1) limit.set(QvLimit::LIMIT_WALL_CLOCK, new_hard, new_soft);
    return 0;
}

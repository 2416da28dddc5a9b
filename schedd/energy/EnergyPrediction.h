// The job-queue daemon's energy predictions for one step: from the step's
// measured run (time, power, GIPS, GBS, CPI) and the cluster's coefficients,
// its power, run time, degradation and saving at another CPU frequency, and
// the energy tag of all frequencies. The coefficients are not owned and must
// outlive the object (the daemon's, read under the configuration lock); the
// step is read only, under its holder's lock.
#ifndef QV_SCHEDD_ENERGY_PREDICTION_H
#define QV_SCHEDD_ENERGY_PREDICTION_H

#include "job/QvCoEfficients.h"

class QvEnergyTag;
class Step;

class EnergyPrediction {
public:
    // `coefficients` may be null (every prediction then fails); `nominal`
    // is the machine's nominal frequency in kHz.
    EnergyPrediction(const QvCoEfficients* coefficients, int nominal)
        : coeff(coefficients), nominal_freq(nominal) {}

    // Each answers 0, or -1 and leaves its result alone: without a step or
    // coefficient row `i`, or when the result would not be a finite number
    // (a CPI, frequency or measured energy of 0 or less).
    int predictePower(const Step* step, int i, double& power) const;
    int predicteTime(const Step* step, int i, int& time) const;
    int perfDegrade(const Step* step, int predicted_time, double& degradation) const;
    int energySaving(const Step* step, double predicted_energy, double& saving) const;
    // The index of `frequency` in the coefficients, -1 when absent.
    int getCoeffFreqidx(int frequency) const;

    // A new tag (the caller deletes it) with one row per available
    // frequency that can be predicted, named after the step's tag and owned
    // by `owner` (`uid`: -1 when unknown).
    QvEnergyTag* genEnergyTag(const Step* step, const char* owner, int uid) const;

    // The step's run time in seconds (completion minus start).
    static int runTime(const Step* step);

private:
    // Coefficient row `i` for a step, null without either.
    const QvCoEfficients::Row* rowFor(const Step* step, int i) const;

    const QvCoEfficients* coeff;  // not owned
    int nominal_freq;
};

#endif

// The job-queue daemon's energy calculations: predictions from a measured
// run, the tag of all frequencies, the frequency a requirement picks and
// the raised wall clock.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EnergyFrequencyChoice.h"
#include "EnergyPrediction.h"
#include "WmStep.h"
#include "job/QvCoEfficients.h"
#include "job/QvEnergyTag.h"
#include "job/QvEnergyUtil.h"
#include "support/CapturePrinter.h"

namespace {

// In kHz, as the predictions expect; the test frequencies are chosen to give simple ratios to it.
const int kNominal = 2000000;

// A step that ran `seconds` with the given measurements.
struct MeasuredStep {
    // Run time is completion minus start, so `seconds` is the whole run until a test sets a
    // preempted time. GIPS 2 and GBS 3 stay fixed, which keeps the expected power easy to work out
    // by hand.
    explicit MeasuredStep(int seconds, double cpi = 1, double power = 100) {
        step.startTime(1000000);
        step.completionDate(1000000 + seconds);
        step.stepCPI(cpi);
        step.stepGIPS(2);
        step.stepGBS(3);
        step.stepPowerConsumption(power);
        step.powerPolicyTag("ann.fast");
        step.id("c1.7.0");
    }
    WmStep step;
};

// ---- Predictions ----

TEST(EnergyPredictionTest, HandComputedCaseWithBinaryExactValues) {
    QvCoEfficients c;
    // Only the first four coefficients count here, the last two being 0. The time is 1000 s x 1 x
    // 2 = 2000 s.
    c.append(kNominal / 2, 10, 20, 30, 1, 0, 0);  // f_nom = 2 x f_i
    EnergyPrediction p(&c, kNominal);
    MeasuredStep m(1000);
    // A value no prediction here gives, so a result that was not set would show.
    int t = -7;
    ASSERT_EQ(0, p.predicteTime(&m.step, 0, t));
    EXPECT_EQ(2000, t);
    double power = 0;
    ASSERT_EQ(0, p.predictePower(&m.step, 0, power));
    // 20 + 60 + 30 = 110 W. All steps are exact in binary, which is why the doubles are compared
    // with EXPECT_EQ.
    EXPECT_EQ(10 * 2 + 20 * 3 + 30, power);
}

TEST(EnergyPredictionTest, TimeIsTruncatedTowardZero) {
    QvCoEfficients c;
    // At the nominal frequency and a run of 1 s the predicted time equals the fourth coefficient:
    // 1.5 gives 1 and 0.9999 gives 0. The negative one tells truncation from rounding down, which
    // would give -1. The rows may share a frequency because they are chosen by index.
    c.append(kNominal, 0, 0, 0, 1.5, 0, 0);
    c.append(kNominal, 0, 0, 0, 0.9999, 0, 0);
    c.append(kNominal, 0, 0, 0, -0.9999, 0, 0);
    EnergyPrediction p(&c, kNominal);
    MeasuredStep m(1);
    int expected[] = {1, 0, 0};
    for (int i = 0; i < 3; i++) {
        int t = 5;
        ASSERT_EQ(0, p.predicteTime(&m.step, i, t)) << i;
        EXPECT_EQ(expected[i], t) << i;
    }
}

// Inputs that would divide by zero or leave the int range give no value,
// and the value passed in is left as it was.
struct DivisorCase {
    // Each case spoils one input and keeps the others usable, so a failure points at a single
    // check.
    const char* name;
    double cpi;
    int frequency;
    int nominal;
    double d;
};

class EnergyPredictionDivisorTest : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(EnergyPredictionDivisorTest, NoTime) {
    const DivisorCase& k = GetParam();
    QvCoEfficients c;
    c.append(k.frequency, 1, 1, 1, k.d, 1, 1);
    EnergyPrediction p(&c, k.nominal);
    MeasuredStep m(1000, k.cpi);
    // Must still be there after the refused prediction, since callers may pass a variable that
    // already holds something.
    int t = 77;
    EXPECT_EQ(-1, p.predicteTime(&m.step, 0, t));
    EXPECT_EQ(77, t);
}

// The last case has valid divisors but a result of 1000 x 2000000 x 1e9 = 2e18 seconds, far beyond
// what an int holds; converting it would be undefined, so it has to be refused before the
// conversion.
INSTANTIATE_TEST_SUITE_P(Cases, EnergyPredictionDivisorTest,
                         ::testing::Values(DivisorCase{"CpiZero", 0, 1000000, kNominal, 1},
                                           DivisorCase{"CpiNegative", -1, 1000000, kNominal, 1},
                                           DivisorCase{"FrequencyZero", 1, 0, kNominal, 1},
                                           DivisorCase{"FrequencyNegative", 1, -5, kNominal, 1},
                                           DivisorCase{"NominalZero", 1, 1000000, 0, 1},
                                           DivisorCase{"BeyondTheIntRange", 1, 1, kNominal, 1e9}),
                         [](const ::testing::TestParamInfo<DivisorCase>& info) { return info.param.name; });

TEST(EnergyPredictionTest, MissingInputsFail) {
    EnergyPrediction none(nullptr, kNominal);
    MeasuredStep m(1000);
    // Start values checked once at the end, which covers all the failing calls above that check.
    double v = 0.5;
    int t = 3;
    EXPECT_EQ(-1, none.predictePower(&m.step, 0, v));
    EXPECT_EQ(-1, none.predicteTime(&m.step, 0, t));
    EXPECT_EQ(-1, none.getCoeffFreqidx(kNominal));
    QvCoEfficients c;
    c.append(kNominal, 1, 1, 1, 1, 1, 1);
    EnergyPrediction p(&c, kNominal);
    // Index 1 is one past the only row.
    EXPECT_EQ(-1, p.predictePower(&m.step, 1, v)) << "no row 1";
    EXPECT_EQ(-1, p.predictePower(nullptr, 0, v));
    EXPECT_EQ(-1, p.perfDegrade(nullptr, 10, v));
    EXPECT_EQ(-1, p.energySaving(nullptr, 10, v));
    EXPECT_EQ(0.5, v);
    EXPECT_EQ(3, t);
}

TEST(EnergyPredictionTest, DegradationAndSavingFromTheMeasuredRun) {
    // Degradation and saving need only the measured run, so the null coefficients do no harm.
    EnergyPrediction p(nullptr, kNominal);
    MeasuredStep m(1000, 1, 100);
    m.step.preemptedTime(200);  // measured energy (1000 - 200) x 100 W
    double degradation = 0, saving = 0;
    ASSERT_EQ(0, p.perfDegrade(&m.step, 1250, degradation));
    // (1250 - 1000) / 1000: the preempted 200 s are not taken off here, unlike in the saving.
    EXPECT_DOUBLE_EQ(0.25, degradation);
    ASSERT_EQ(0, p.energySaving(&m.step, 60000, saving));
    // 1 - 60000 / 80000, where 80000 is the measured energy.
    EXPECT_DOUBLE_EQ(0.25, saving);
}

TEST(EnergyPredictionTest, AZeroSecondRunGivesNoDegradationAndNoSaving) {
    CapturedDefault captured(D_ALWAYS);
    EnergyPrediction p(nullptr, kNominal);
    // Start equals completion, so the run time is a zero divisor for the degradation and makes the
    // measured energy 0 as well.
    MeasuredStep m(0);
    double degradation = 0.125, saving = 0.25;
    EXPECT_EQ(-1, p.perfDegrade(&m.step, 100, degradation));
    EXPECT_EQ(0.125, degradation);
    EXPECT_EQ(1, captured.log().count("ERROR: the job running time is 0."));
    EXPECT_EQ(-1, p.energySaving(&m.step, 100, saving)) << "no measured energy to divide by";
    EXPECT_EQ(0.25, saving);
    // Here the run is long enough but the power is 0, which makes the energy 0 by the other
    // factor.
    MeasuredStep unpowered(1000, 1, 0);
    EXPECT_EQ(-1, p.energySaving(&unpowered.step, 100, saving));
    EXPECT_EQ(0.25, saving);
}

TEST(EnergyPredictionTest, TagHasTheNominalRowAndOneRowPerPredictableFrequency) {
    // Replaces the machine's own frequencies, so the number and order of rows do not depend on
    // where the test runs.
    QvEnergyUtil::setFrequencies("2000000 1800000 1600000 1400000 1200000", "2000000");
    QvCoEfficients c;
    c.append(1800000, 10, 0, 0, 1, 0, 0);
    c.append(1400000, 10, 0, 0, 1, 0, 0);
    c.append(1200000, 10, 0, 0, 1, 0, 0);
    c.append(1600000, 10, 0, 0, 1, 0, 0);
    EnergyPrediction p(&c, kNominal);
    MeasuredStep m(1000, 1, 50);
    m.step.preemptedTime(100);
    m.step.stepCPI(0);  // every predicted row divides by CPI
    CapturedDefault captured(D_ALWAYS);
    QvEnergyTag* only_nominal = p.genEnergyTag(&m.step, "ann", 1001);
    ASSERT_NE(nullptr, only_nominal);
    // The nominal row comes from the measurement and needs no prediction, so it remains when the
    // other four fail.
    EXPECT_EQ(1, only_nominal->size());
    EXPECT_EQ(4, captured.log().count("ENERGY: Can't predict the step for frequency"));
    delete only_nominal;

    m.step.stepCPI(1);
    // The prediction object keeps a pointer to `c`, so assigning new contents in place changes
    // what it sees without building a new one.
    c = QvCoEfficients();
    // Has coefficients but is not an available frequency, so it must not show up as a row.
    c.append(1000000, 1, 1, 1, 1, 1, 1);
    c.append(1600000, 10, 0, 0, 1, 0, 0);  // P 20 W, T 1250 s
    c.append(1800000, 10, 0, 0, 1, 0, 0);
    QvEnergyTag* tag = p.genEnergyTag(&m.step, "ann", 1001);
    ASSERT_NE(nullptr, tag);
    EXPECT_EQ("ann.fast", std::string(tag->energy_tag_name.c_str()));
    EXPECT_EQ("c1.7.0", std::string(tag->job_step_id.c_str()));
    EXPECT_EQ(1001, tag->user_id);
    EXPECT_EQ("ann", std::string(tag->user_name.c_str()));
    ASSERT_EQ(3, tag->size()) << "1400000 and 1200000 have no coefficients";
    EXPECT_EQ(2, captured.log().count("ENERGY: Can't find coefficients for frequency"));
    const QvEnergyTag::Row& nominal = tag->row(0);
    EXPECT_EQ(kNominal, nominal.frequency);
    EXPECT_EQ(50, nominal.power);
    EXPECT_EQ(900, nominal.time) << "the run less its preempted time";
    EXPECT_EQ(0, nominal.saving);
    EXPECT_EQ(0, nominal.degradation);
    // Rows follow the available frequencies and not the coefficients: 2000000, 1800000, 1600000,
    // though 1600000 was appended before 1800000.
    const QvEnergyTag::Row& slow = tag->row(2);
    EXPECT_EQ(1600000, slow.frequency);
    EXPECT_EQ(20, slow.power);
    EXPECT_EQ(1250, slow.time) << "from the whole run";
    // 1250 s against the whole 1000 s run.
    EXPECT_DOUBLE_EQ(0.25, slow.degradation);
    // Predicted 1250 s x 20 W = 25000 J against measured 900 s x 50 W = 45000 J, a saving of about
    // 0.44.
    EXPECT_DOUBLE_EQ(1 - 1250.0 * 20 / (900.0 * 50), slow.saving);
    delete tag;
    // The frequencies are process-wide, so they are cleared for the tests that follow.
    QvEnergyUtil::setFrequencies("", "");
}

// ---- Choosing the frequency ----

QvEnergyTag tagWith(const std::vector<double>& savings, const std::vector<double>& degradations) {
    // Row i has frequency 1000000 + 100000 x i, so the chosen frequency tells which row was taken:
    // 1200000 is the third. `degradations` must be at least as long as `savings`.
    QvEnergyTag tag;
    for (size_t i = 0; i < savings.size(); i++)
        tag.set_array_data(1000000 + 100000 * (int)i, 50, savings[i], 1000, degradations[i]);
    return tag;
}

struct ChoiceCase {
    const char* name;
    std::vector<double> savings;
    std::vector<double> degradations;
    // Requirements are whole percentages while the rows hold fractions, so 5 is compared with
    // 0.05.
    int saving_pct;
    int degradation_pct;
    int expected;  // a row's frequency, or the result
};

class SelectedFrequencyTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SelectedFrequencyTest, PicksTheRowTheRequirementAsksFor) {
    const ChoiceCase& k = GetParam();
    QvEnergyTag tag = tagWith(k.savings, k.degradations);
    WmStep step;
    step.energySavedPct(k.saving_pct);
    step.perfDegradation(k.degradation_pct);
    EXPECT_EQ(k.expected, EnergyFrequencyChoice::selectedFrequency(&step, &tag, kNominal));
}

// Fills the degradations of cases where only the saving matters.
const std::vector<double> kFour = {0, 0, 0, 0};
// A saving takes the first row that reaches it; a degradation limit takes the row before the first
// one above it, or the nominal frequency when there is none before. The first case sets both: by
// degradation its 0.3 would give the nominal frequency at once, so the third row shows that the
// saving decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectedFrequencyTest,
    ::testing::Values(
        ChoiceCase{"Saving10PercentTakesTheThirdRow", {0.00, 0.05, 0.12, 0.20}, {0.3, 0.2, 0.1, 0.0}, 10, 5, 1200000},
        ChoiceCase{"Saving25PercentFindsNone", {0.00, 0.05, 0.12, 0.20}, kFour, 25, 0, -2},
        ChoiceCase{"Saving5PercentTakesAnEqualRow", {0.00, 0.05, 0.12, 0.20}, kFour, 5, 0, 1100000},
        ChoiceCase{"DegradationAboveTheLimitTakesTheRowBefore", {0, 0, 0}, {0.00, 0.02, 0.07}, 0, 5, 1100000},
        ChoiceCase{"DegradationEqualToTheLimitTakesThatRow", {0, 0, 0}, {0.05, 0.07, 0.09}, 0, 5, 1000000},
        ChoiceCase{"DegradationAboveTheLimitFirstTakesTheNominal", {0, 0, 0}, {0.07, 0.08, 0.09}, 0, 5, kNominal},
        ChoiceCase{"EveryRowWithinTheLimitTakesTheLast", {0, 0, 0}, {0.00, 0.01, 0.02}, 0, 5, 1200000},
        ChoiceCase{"NoRowsForADegradationLimitFindsNone", {}, {}, 0, 5, -2},
        ChoiceCase{"NeitherRequirementGivesZero", {0.00, 0.05}, {0.0, 0.1}, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(SelectedFrequencyTest, MissingStepOrTag) {
    QvEnergyTag tag = tagWith({0.1}, {0.1});
    WmStep step;
    step.energySavedPct(10);
    // A missing step and a missing tag have results of their own, apart from -2 for a requirement
    // no row meets.
    EXPECT_EQ(-1, EnergyFrequencyChoice::selectedFrequency(nullptr, &tag, kNominal));
    EXPECT_EQ(-3, EnergyFrequencyChoice::selectedFrequency(&step, nullptr, kNominal));
}

// ---- Raising the wall clock ----

// A tag with the nominal row (1000 s) and a slower row of degradation 0.10.
QvEnergyTag slowerTag() {
    QvEnergyTag tag;
    // The nominal row supplies the 1000 s that the raised limit is worked out from.
    tag.set_array_data(kNominal, 100, 0, 1000, 0);
    tag.set_array_data(1600000, 80, 0.12, 1100, 0.10);
    return tag;
}

struct WallClockCase {
    const char* name;
    long long hard, soft;
    // Which limits may be raised: in these cases 3 allows both and 2 only the hard one.
    int which;
    long long new_hard, new_soft;
};

class AdjustWallClockTest : public ::testing::TestWithParam<WallClockCase> {};

TEST_P(AdjustWallClockTest, RaisesWhatIsBelowTheAdjustedTime) {
    // The expected 1200 s assumes the default factor, so a value in the environment would make the
    // table wrong.
    if (getenv("ENERGY_ADJ_TIMES") != nullptr) GTEST_SKIP() << "the factor must be the default 2";
    const WallClockCase& k = GetParam();
    QvEnergyTag tag = slowerTag();
    WmStep step;
    step.stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, k.hard, k.soft);
    EXPECT_EQ(0, EnergyFrequencyChoice::adjustWallClock(&step, &tag, k.which, 1600000, kNominal));
    const QvLimit& limit = step.stepVars()->wallClockLimit();
    EXPECT_EQ(QvLimit::LIMIT_WALL_CLOCK, limit.resource);
    // When one limit is raised, the other comes out as -1 unless it is raised too: 1500 and 900
    // give -1 and 1200. When neither is raised, both keep their values, as with 1500 and 1300.
    EXPECT_EQ(k.new_hard, limit.hard);
    EXPECT_EQ(k.new_soft, limit.soft);
}

// Adjusted: (2 x 0.10 + 1) x 1000 = 1200 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustWallClockTest,
    ::testing::Values(WallClockCase{"SoftRaisedHardNotSet", 1500, 900, 3, -1, 1200},
                      WallClockCase{"BothRaised", 1000, 900, 3, 1200, 1200},
                      WallClockCase{"OnlyTheHardAllowed", 1000, 900, 2, 1200, -1},
                      WallClockCase{"NothingToRaiseKeepsTheLimit", 1500, 1300, 3, 1500, 1300},
                      WallClockCase{"NoLimitStaysNone", -1, -1, 3, -1, -1},
                      WallClockCase{"NoSoftLimitOnlyTheHardRaised", 1000, -1, 3, 1200, -1}),
    [](const ::testing::TestParamInfo<WallClockCase>& info) { return info.param.name; });

// ENERGY_ADJ_TIMES is read once per process: each value in a child of its own.
int adjustedInChild(const char* value) {
    // The child starts with a copy of the parent's memory, so the factor must not have been read
    // in the parent before this point.
    pid_t child = fork();
    if (child == 0) {
        if (value == nullptr)
            unsetenv("ENERGY_ADJ_TIMES");
        else
            setenv("ENERGY_ADJ_TIMES", value, 1);
        QvEnergyTag tag = slowerTag();
        WmStep step;
        // Far below any adjusted time in the test, so both limits are raised and the soft one
        // shows the result.
        step.stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, 100, 100);
        EnergyFrequencyChoice::adjustWallClock(&step, &tag, 3, 1600000, kNominal);
        setenv("ENERGY_ADJ_TIMES", "7", 1);  // read already: no effect
        EnergyFrequencyChoice::adjustWallClock(&step, &tag, 3, 1600000, kNominal);
        // An exit status carries only 8 bits, so the time travels in hundreds: 1200 becomes 12.
        // _exit leaves out the exit handlers and stream buffers copied from the parent.
        _exit(static_cast<int>(step.stepVars()->wallClockLimit().soft / 100));
    }
    int status = 0;
    // A child that could not be started or did not end normally gives -1, which equals none of the
    // expected times.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) * 100;
}

TEST(AdjustTimesTest, ReadOncePerProcessTwoUnlessAPositiveWholeNumber) {
    EXPECT_EQ(1200, adjustedInChild(nullptr));
    // (3 x 0.10 + 1) x 1000 = 1300 s. Zero and text are not usable factors and fall back to 2,
    // hence 1200.
    EXPECT_EQ(1300, adjustedInChild("3"));
    EXPECT_EQ(1200, adjustedInChild("0"));
    EXPECT_EQ(1200, adjustedInChild("abc"));
}

}  // namespace

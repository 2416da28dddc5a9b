// The measured power and saved energy that a step's end records, on the
// program's daemon object: the run time guards the division, and the tag
// text names the user whose tag is read.
#include <gtest/gtest.h>

#include <string>

#include "ScheddFiledStep.h"
#include "support/CapturePrinter.h"

namespace {

struct EnergyCase {
    const char* name;
    long run_seconds;    // completion - start
    int preempted;       // seconds
    bool first_run;
    const char* tag;     // the step's tag text
    double power;        // watts stored in the step
    const char* line;    // logged once
    const char* absent;  // never logged; null: nothing to look for
};

void PrintTo(const EnergyCase& c, std::ostream* os) { *os << c.name; }

class StepEnergyEndTest : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(StepEnergyEndTest, ThePowerIsFiniteAndTheTagIsReadForItsUser) {
    const EnergyCase& c = GetParam();
    std::string name = c.name;
    for (char& ch : name) ch = (char)tolower((unsigned char)ch);
    FiledStep fs(name, Step::STATE_RUNNING, 1, false, Status::STATE_COMPLETED);
    WmStep* step = fs.ss->step;
    step->EnergyOn();
    step->FirstTimeRun(c.first_run);
    step->powerPolicyTag(string(c.tag));
    step->startTime(1000);
    step->completionDate(1000 + c.run_seconds);
    step->preemptedTime(c.preempted);
    step->energySaved(99.0);
    Status* status = fs.ss->statusOf(fs.ss->machineAt(0));
    ASSERT_NE(nullptr, status);
    Status::EnergyFigures e;
    e.power = 20000000.0;  // 20 joules
    status->energy(e);
    fs.ss->completion_record[0] = status;
    CapturedDefault captured(D_ALWAYS | D_JOB);
    fs.ss->Lock("test");
    wm().recordStepEnergy(fs.ss, Step::STATE_COMPLETED);
    fs.ss->UnLock("test");
    EXPECT_DOUBLE_EQ(c.power, step->stepPowerConsumption());
    if (c.run_seconds - c.preempted <= 0) {
        EXPECT_DOUBLE_EQ(0.0, step->energySaved());
    }
    EXPECT_EQ(1, captured.log().count(c.line)) << captured.log().all();
    if (c.absent != nullptr) {
        EXPECT_EQ(0, captured.log().count(c.absent)) << captured.log().all();
    }
}

const char* const NO_RUN = "ran 0 seconds; no power is measured.";

INSTANTIATE_TEST_SUITE_P(
    Runs, StepEnergyEndTest,
    ::testing::Values(
        EnergyCase{"EndedInTheSecondItStarted", 0, 0, false, "root.tag", 0.0, NO_RUN, "saved energy"},
        EnergyCase{"PreemptedForItsWholeRun", 10, 10, false, "root.tag", 0.0, NO_RUN, "saved energy"},
        EnergyCase{"FirstRunWithoutRunTimeBuildsNoTag", 0, 0, true, "root.tag", 0.0, NO_RUN,
                   "energy policy tag"},
        EnergyCase{"TenSecondsAtTwoWattsForAnUnknownUser", 10, 0, false, "nosuchuser-qv.tag", 2.0,
                   "Can't calculate the saved energy, set to 0.0(-2)", nullptr},
        EnergyCase{"AKnownUserWithoutTheTag", 10, 0, false, "root.tag", 2.0,
                   "Can't calculate the saved energy, set to 0.0(-1)", nullptr}),
    [](const ::testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.name); });

}  // namespace

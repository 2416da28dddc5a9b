// The machine's CPU frequencies from a fake cpufreq folder and from the
// settings.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/QvEnergyUtil.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"

namespace {

// The utility keeps its folder and settings in static state, so each test starts with a scratch
// cpu0/cpufreq folder and empty settings, and TearDown puts both back so that nothing leaks into
// the next test. The folder starts without files; a test writes those it needs with cpufreq().
class EnergyUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(dir.path("cpu0").c_str(), 0755);
        mkdir(dir.path("cpu0/cpufreq").c_str(), 0755);
        QvEnergyUtil::setCpuRoot(dir.root().c_str());
        QvEnergyUtil::setFrequencies("", "");
    }
    void TearDown() override {
        QvEnergyUtil::setCpuRoot(nullptr);
        QvEnergyUtil::setFrequencies("", "");
    }
    void cpufreq(const char* name, const char* text) { dir.write(std::string("cpu0/cpufreq/") + name, text); }
    // Reads CPU 0's list into a vector that already holds 42, and checks that the returned count
    // agrees with the list's new size.
    std::vector<int> available() {
        std::vector<int> list{42};  // replaced, not appended to
        int count = QvEnergyUtil::get_available_freqs(list, 0);
        EXPECT_EQ(count, static_cast<int>(list.size()));
        return list;
    }
    ScratchDir dir;
};

TEST_F(EnergyUtilTest, KernelListInItsOrderAndTheBaseFrequencyAsNominal) {
    cpufreq("scaling_available_frequencies", "2400000 1800000 1200000 \n");
    cpufreq("base_frequency", "2000000\n");
    EXPECT_EQ((std::vector<int>{2400000, 1800000, 1200000}), available());
    EXPECT_EQ(2000000, QvEnergyUtil::get_nominal_freq(0));
}

TEST_F(EnergyUtilTest, WithoutABaseFrequencyTheHighestIsNominal) {
    // The highest value stands in the middle, so taking the first or the last entry would fail
    // here.
    cpufreq("scaling_available_frequencies", "1200000 2400000 1800000\n");
    EXPECT_EQ(2400000, QvEnergyUtil::get_nominal_freq(0));
}

TEST_F(EnergyUtilTest, TheSettingsComeBeforeCpufreq) {
    cpufreq("scaling_available_frequencies", "2400000 1200000\n");
    cpufreq("base_frequency", "2400000\n");
    // Commas and blanks both separate the settings, even mixed in one text.
    QvEnergyUtil::setFrequencies("1000000, 1500000 2000000", "1500000");
    EXPECT_EQ((std::vector<int>{1000000, 1500000, 2000000}), available());
    EXPECT_EQ(1500000, QvEnergyUtil::get_nominal_freq(0));
    QvEnergyUtil::setFrequencies("1000000 2000000", "");
    EXPECT_EQ(2000000, QvEnergyUtil::get_nominal_freq(0)) << "no nominal setting: the highest of the list";
}

TEST_F(EnergyUtilTest, WordsThatAreNoFrequencyAreLoggedAndLeftOut) {
    CapturedDefault captured(D_ALWAYS);
    QvEnergyUtil::setFrequencies("1000000 fast -5 0 2000000", "abc");
    EXPECT_EQ((std::vector<int>{1000000, 2000000}), available());
    // The three are fast, -5 and 0: a frequency must be a positive number.
    EXPECT_EQ(3, captured.log().count("is not a CPU frequency in kHz; it is left out"));
    EXPECT_EQ(1, captured.log().count("ENERGY_NOMINAL_FREQUENCY: \"abc\""));
    // The refused nominal setting counts as none, so the highest accepted frequency is used.
    EXPECT_EQ(2000000, QvEnergyUtil::get_nominal_freq(0));
}

TEST_F(EnergyUtilTest, NoFrequenciesGiveOneLogLineAndNoNominal) {
    CapturedDefault captured(D_ALWAYS);
    EXPECT_TRUE(available().empty());
    // Counted before the nominal frequency is asked for, so the one line comes from reading the
    // list.
    EXPECT_EQ(1u, captured.log().taken().size()) << captured.log().all();
    EXPECT_EQ(1, captured.log().count("energy-aware management stays off"));
    EXPECT_EQ(0, QvEnergyUtil::get_nominal_freq(0));
}

}  // namespace

/*
 * Finds the CPU frequencies to work with and the nominal one, from the configuration if it lists
 * any and otherwise from the kernel's cpufreq files. applyConfiguration() hands two texts to
 * setFrequencies(), which parses and stores them; the getters read what is stored and turn to the
 * files only when the configured list is empty. The settings are shared by the whole process under
 * one lock. That lock is not recursive, so it must not be held when cpufreqFile() is called.
 */
#include "job/QvEnergyUtil.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "config/Configuration.h"
#include "util/Dprintf.h"

namespace {

std::mutex settingsLock;  // guards the three below
std::vector<int> configuredFrequencies;
// 0 means that no usable nominal frequency was configured.
int configuredNominal = 0;
std::string cpuRoot = "/sys/devices/system/cpu";

// A frequency in kHz: a whole positive number, else 0.
int frequencyOf(const std::string& word) {
    // `end` must reach the end of the word, so "2400MHz" gives 0 and not 2400.
    char* end = nullptr;
    long value = strtol(word.c_str(), &end, 10);
    if (word.empty() || *end != '\0' || value <= 0 || value > 0x7fffffffL) return 0;
    return static_cast<int>(value);
}

// Splits at commas and white space and keeps the order: "2400000,abc 1800000" gives 2400000 and
// 1800000 and logs abc. `source` only names the origin in that message.
std::vector<int> frequenciesOf(const std::string& text, const char* source) {
    std::vector<int> out;
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words(spaced);
    std::string word;
    while (words >> word) {
        int f = frequencyOf(word);
        if (f > 0)
            out.push_back(f);
        else
            dprintfx(D_ALWAYS, "%s: \"%s\" is not a CPU frequency in kHz; it is left out.\n", source, word.c_str());
    }
    return out;
}

std::string cpufreqFile(int cpu, const char* name) {
    std::lock_guard<std::mutex> hold(settingsLock);
    return cpuRoot + "/cpu" + std::to_string(cpu) + "/cpufreq/" + name;
}

// The file's first line, "" when it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// 0 for an empty list, on which max_element has nothing to point to.
int highest(const std::vector<int>& list) { return list.empty() ? 0 : *std::max_element(list.begin(), list.end()); }

std::vector<int> kernelFrequencies(int cpu) {
    std::string path = cpufreqFile(cpu, "scaling_available_frequencies");
    return frequenciesOf(firstLine(path), path.c_str());
}

}  // namespace

// Fills `list` and returns its size; 0 means that neither source had a frequency.
int QvEnergyUtil::get_available_freqs(std::vector<int>& list, int cpu) {
    {
        // The inner block releases the lock before kernelFrequencies(), which takes it again by
        // way of cpufreqFile().
        std::lock_guard<std::mutex> hold(settingsLock);
        list = configuredFrequencies;
    }
    if (list.empty()) list = kernelFrequencies(cpu);
    if (list.empty())
        dprintfx(D_ALWAYS,
                 "ENERGY: no CPU frequencies are known for cpu %d (neither ENERGY_CPU_FREQUENCIES nor %s); "
                 "energy-aware management stays off.\n",
                 cpu, cpufreqFile(cpu, "scaling_available_frequencies").c_str());
    return static_cast<int>(list.size());
}

// With a configured list of 1200000 and 2400000 and no nominal value the answer is 2400000.
// Without a list the configured nominal value is not used: base_frequency is tried, then the
// highest kernel frequency, and 0 is left when both are missing.
int QvEnergyUtil::get_nominal_freq(int cpu) {
    {
        std::lock_guard<std::mutex> hold(settingsLock);
        if (!configuredFrequencies.empty())
            return configuredNominal > 0 ? configuredNominal : highest(configuredFrequencies);
    }
    int base = frequencyOf(firstLine(cpufreqFile(cpu, "base_frequency")));
    if (base > 0) return base;
    return highest(kernelFrequencies(cpu));
}

void QvEnergyUtil::applyConfiguration(const Configuration& config) {
    setFrequencies(config.text("ENERGY_CPU_FREQUENCIES").c_str(), config.text("ENERGY_NOMINAL_FREQUENCY").c_str());
}

// Null counts as empty, and an empty list sends the getters back to the kernel files.
void QvEnergyUtil::setFrequencies(const char* frequencies, const char* nominal) {
    std::vector<int> list = frequenciesOf(frequencies ? frequencies : "", "ENERGY_CPU_FREQUENCIES");
    std::string nominalText = nominal ? nominal : "";
    int nominalValue = frequencyOf(nominalText);
    if (!nominalText.empty() && nominalValue == 0)
        dprintfx(D_ALWAYS, "ENERGY_NOMINAL_FREQUENCY: \"%s\" is not a CPU frequency in kHz; it is ignored.\n",
                 nominalText.c_str());
    // Taken after parsing and logging; both values change under one hold, so get_nominal_freq()
    // cannot pair a new list with an old nominal value.
    std::lock_guard<std::mutex> hold(settingsLock);
    configuredFrequencies = list;
    configuredNominal = nominalValue;
}

// Points the cpufreq lookups at another directory tree; null restores the usual one.
void QvEnergyUtil::setCpuRoot(const char* path) {
    std::lock_guard<std::mutex> hold(settingsLock);
    cpuRoot = path ? path : "/sys/devices/system/cpu";
}

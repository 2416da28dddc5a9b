// The CPU frequencies of this machine, for energy-aware frequency selection:
// the frequencies a step may run at and the nominal one. The settings
// ENERGY_CPU_FREQUENCIES (kHz, a list) and ENERGY_NOMINAL_FREQUENCY (kHz)
// give them, for machines without cpufreq; otherwise the kernel's cpufreq
// of the CPU tells them: its scaling_available_frequencies, and its
// base_frequency, else the highest of them, as the nominal. Callable from
// any thread; one lock guards the settings.
#ifndef QV_JOB_QV_ENERGY_UTIL_H
#define QV_JOB_QV_ENERGY_UTIL_H

#include <vector>

class Configuration;

class QvEnergyUtil {
public:
    // The nominal frequency of CPU `cpu` (kHz); 0 when none is known.
    static int get_nominal_freq(int cpu);
    // Fills `list` with the available frequencies of CPU `cpu` (kHz, in the
    // order their source lists them) and answers their number. None logs
    // one line (energy-aware management cannot be on without them).
    static int get_available_freqs(std::vector<int>& list, int cpu);

    // Takes the two settings of `config` (at every reading of it).
    static void applyConfiguration(const Configuration& config);
    // The same from their texts: a list of kHz and one number (empty: the
    // highest of the list). An entry that is no positive number is logged
    // and left out.
    static void setFrequencies(const char* frequencies, const char* nominal);
    // The folder of the CPUs' cpufreq folders ("/sys/devices/system/cpu";
    // tests point it elsewhere).
    static void setCpuRoot(const char* path);
};

#endif

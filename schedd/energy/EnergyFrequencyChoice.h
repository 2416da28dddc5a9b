// The job-queue daemon's use of an energy tag at a step's arrival: the CPU
// frequency the step's energy saving or degradation requirement picks from
// the tag, and the wall-clock limit raised for a run at a slower frequency.
// Stateless but for the process's ENERGY_ADJ_TIMES factor, read once.
#ifndef QV_SCHEDD_ENERGY_FREQUENCY_CHOICE_H
#define QV_SCHEDD_ENERGY_FREQUENCY_CHOICE_H

class QvEnergyTag;
class Step;

class EnergyFrequencyChoice {
public:
    // A frequency of the tag; 0 when the step states neither requirement;
    // -1 without a step; -2 when no row meets the requirement; -3 without a
    // tag. `nominal` is the machine's nominal frequency (kHz).
    static int selectedFrequency(const Step* step, const QvEnergyTag* tag, int nominal);
    // Raises the step's soft (`which` bit 1) and hard (bit 2) wall-clock
    // limits to the run time the tag predicts at `frequency`, allowing for
    // its degradation ENERGY_ADJ_TIMES times; a limit not raised becomes
    // -1, and a step without a limit keeps none. Answers 0.
    static int adjustWallClock(Step* step, const QvEnergyTag* tag, int which, int frequency, int nominal);
    // ENERGY_ADJ_TIMES as this process first read it: 2 unless a positive
    // whole number.
    static int adjustTimes();

private:
    static int raiseWallClock(Step* step, const QvEnergyTag* tag, int which, int frequency, int nominal);
};

#endif

// A command run as one machine of a test configuration, as a user would run
// it: its own process, the machine's configuration (QUIVR_CONFIG, whose
// master file keys the machine's published segment), the message catalogs
// of this build or none, and what it printed on each stream.
#ifndef QV_TESTS_HARNESS_COMMAND_RUN_H
#define QV_TESTS_HARNESS_COMMAND_RUN_H

#include <string>
#include <vector>

#include "ConfigSegments.h"

namespace qvharness {

struct CommandOutcome {
    // The exit code; ChildPrograms::SIGNALLED + the signal for a command
    // killed by one, ChildPrograms::STILL_RUNNING for one that did not end
    // in time (it is then killed).
    int status = -1;
    std::string out;
    std::string err;
};

enum class Catalogs { FOUND, NONE };

// The environment entries that make a command `machine` of the segments'
// configuration, with this build's catalogs found through NLSPATH or none.
std::vector<std::string> commandEnvironment(const ConfigSegments& segments,
                                            const std::string& machine, Catalogs catalogs);

// Runs argv (argv[0] a path) with `environment` added, its streams caught
// in files under `directory`, waiting at most `ms`.
CommandOutcome runCommand(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          const std::string& directory, int ms = 30000);

}  // namespace qvharness

#endif

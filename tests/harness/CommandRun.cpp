/*
 * Runs a command to its end and hands back its status and both output streams as text. The streams
 * go through temporary files, which are read once the process has been stopped and then deleted.
 */
#include "CommandRun.h"

#include <unistd.h>

#include "ChildPrograms.h"
#include "WholeFile.h"

namespace qvharness {

std::vector<std::string> commandEnvironment(const ConfigSegments& segments,
                                            const std::string& machine, Catalogs catalogs) {
    // A catalog path with no catalog makes the command use its built-in texts.
    std::string nlspath = catalogs == Catalogs::FOUND ? std::string(QV_CATALOG_DIR) + "/%N"
                                                      : "/nonexistent-qv-catalogs/%N";
    return {segments.environment(machine), "NLSPATH=" + nlspath, "LC_ALL=C"};
}

CommandOutcome runCommand(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment,
                          const std::string& directory, int ms) {
    // Counts runs so that repeated commands in one directory get files of their own: process 812
    // writes command-812-1.out, then command-812-2.out.
    static int runs = 0;
    std::string stem = directory + "/command-" + std::to_string(getpid()) + "-" +
                       std::to_string(++runs);
    ProgramOptions options;
    options.output = stem + ".out";
    options.errors = stem + ".err";
    options.environment = environment;
    CommandOutcome outcome;
    ChildPrograms programs;
    pid_t pid = programs.start(argv, options);
    // A command that did not start leaves the outcome at its defaults: status -1 and no text.
    if (pid < 0) return outcome;
    outcome.status = programs.wait(pid, ms);
    // Ends a command that outlasted the wait before its files are read and removed.
    programs.stopAll();
    outcome.out = readWhole(options.output);
    outcome.err = readWhole(options.errors);
    unlink(options.output.c_str());
    unlink(options.errors.c_str());
    return outcome;
}

}  // namespace qvharness

// qv_history_reader: a test tool (never installed) that prints a job
// history file, one line per record: the step's id, its end state and its
// exit status ("exit <code>", or "signal <number>" for a step killed by a
// signal), as the start daemon reported them.
//
//   qv_history_reader [--hosts FILE] HISTORY
//
// A record names the machines the step ran on, and the library reads them
// only for machines this process knows: --hosts names them, a host map of
// the installation ("address name..." lines). A file that does not exist
// yet prints nothing. Exit 0, 2 for a bad command line or a host map that
// cannot be read.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "JobHistoryReader.h"
#include "fwork/Machine.h"

namespace {

const char* const USAGE = "Usage: qv_history_reader [--hosts FILE] HISTORY\n";

// Files each name of the host map in the machine registry.
bool knowMachines(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        words >> address;
        while (words >> name) Machine::get_machine(name.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string history;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--hosts" && i + 1 < argc) {
            if (!knowMachines(argv[++i])) {
                fprintf(stderr, "qv_history_reader: cannot read the host map %s\n", argv[i]);
                return 2;
            }
        } else if (history.empty() && arg.compare(0, 2, "--") != 0) {
            history = arg;
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (history.empty()) {
        fputs(USAGE, stderr);
        return 2;
    }
    for (const qvharness::HistoryRecord& r : qvharness::readJobHistory(history)) {
        const char* step = r.steps.empty() ? "?" : r.steps[0].c_str();
        if (WIFSIGNALED(r.exit_status))
            printf("%s %s signal %d\n", step, r.state.c_str(), WTERMSIG(r.exit_status));
        else
            printf("%s %s exit %d\n", step, r.state.c_str(), WEXITSTATUS(r.exit_status));
    }
    return 0;
}

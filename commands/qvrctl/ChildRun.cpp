#include "ChildRun.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/Process.h"
#include "util/ProcessMgr.h"

namespace {
// A command has no signal thread: the waiting thread reaps through the
// manager, looking this often.
const int REAP_POLL_MS = 20;
}  // namespace

int runAndWait(const std::vector<std::string>& argv, int* exit_status) {
    *exit_status = -1;
    // An exec that fails is known only to the child; a program that cannot
    // be run is caught here, so that it counts as not started.
    if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) return -1;
    std::vector<const char*> words;
    for (const std::string& w : argv) words.push_back(w.c_str());
    words.push_back(nullptr);
    Process child;
    if (child.spawnve(nullptr, -1, nullptr, words[0], words.data(), nullptr) < 0) return -1;
    while (child.pid() != -1) {
        poll(nullptr, 0, REAP_POLL_MS);
        Process::manager->reap();
    }
    int status = child.waitStatus();
    if (status < 0) *exit_status = -1;
    else if (WIFEXITED(status)) *exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) *exit_status = 128 + WTERMSIG(status);
    return 0;
}

// The orphan check: while no step has arrived, the starter looks at a fixed
// interval whether its start daemon still lives.
#include <unistd.h>

#include <cstdlib>

#include "Starter.h"
#include "util/Dprintf.h"

namespace {
const int DEFAULT_ORPHAN_MS = 5000;
}

int Starter::orphanIntervalMs() {
    int seconds = configuredInt("POLLING_FREQUENCY", 0);
    if (seconds > 0) return seconds * 1000;
    dprintfx(D_ALWAYS, "The \"%s\" value (%d) is not valid. Using default %d milliseconds.\n",
             "POLLING_FEQUENCY", seconds, DEFAULT_ORPHAN_MS);
    return DEFAULT_ORPHAN_MS;
}

void Starter::enableOrphanTimer() {
    orphan_timer.cancel();
    orphan_timer.enable(orphanIntervalMs(), &orphan_timer_event);
}

void Starter::check_orphan() {
    if (job != nullptr) {
        orphan_timer.cancel();
        return;
    }
    // A parent other than the one that started us means the start daemon
    // is gone: under a subreaper the orphan's new parent is not init.
    pid_t parent = getppid();
    if (parent != 1 && parent == (pid_t)atol(startd_pid.c_str())) {
        enableOrphanTimer();
        return;
    }
    dprintfx(D_CATALOG | D_ALWAYS, 29, 82, "%1$s: 2539-452 %2$s is orphaned! Exiting...\n",
             dprintf_command(), myName());
    removeLog();
    exit(EXIT_OK);
}

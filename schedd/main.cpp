// Quivr_schedd: the job-queue daemon.
#include "WmDaemon.h"

int main(int argc, char** argv) {
    WmDaemon* daemon = new WmDaemon(1);
    // The master's arguments (-f, -d, -c, -C, -v); it has none of its own.
    if (daemon->takeDaemonArguments(argc, argv) != 0) return 1;
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}

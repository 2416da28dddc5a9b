// Quivr_resource_mgr: the resource manager daemon.
#include "ResMgrDaemon.h"

int main(int argc, char** argv) {
    ResMgrDaemon* daemon = new ResMgrDaemon();
    // The master's arguments (-f, -d, -c, -C, -v); it has none of its own.
    if (daemon->takeDaemonArguments(argc, argv) != 0) return 1;
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}

// Quivr_region_mgr: the region manager daemon.
#include "RegMgrDaemon.h"

int main(int argc, char** argv) {
    RegMgrDaemon* daemon = new RegMgrDaemon();
    // The master's arguments (-f, -d, -c, -C, -v); it has none of its own.
    if (daemon->takeDaemonArguments(argc, argv) != 0) return 1;
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}

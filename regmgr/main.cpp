// Quivr_region_mgr: the region manager daemon.
#include "RegMgrDaemon.h"

int main(int argc, char** argv) {
    RegMgrDaemon* daemon = new RegMgrDaemon();
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}

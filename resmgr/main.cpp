// Quivr_resource_mgr: the resource manager daemon.
#include "ResMgrDaemon.h"

int main(int argc, char** argv) {
    ResMgrDaemon* daemon = new ResMgrDaemon();
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}

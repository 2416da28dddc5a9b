// Quivr_schedd: the job-queue daemon.
#include "WmDaemon.h"

int main(int argc, char** argv) {
    WmDaemon* daemon = new WmDaemon(1);
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}

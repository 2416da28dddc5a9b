// A child the job-queue daemon runs as the administrator through /bin/sh:
// argument 0 is the script, every other argument one positional parameter
// that no shell reads. The installation exits of the road between clusters
// run this way, with the three pipes they are handed and no other
// descriptor of the daemon.
#ifndef QV_SCHEDD_MUSTER_QUIVR_PROCESS_H
#define QV_SCHEDD_MUSTER_QUIVR_PROCESS_H

#include "QuivrProcess.h"

class MusterQuivrProcess : public QuivrProcess {
public:
    MusterQuivrProcess(int uid, int gid) : QuivrProcess(uid, gid) {}

    void initialize() override;
    int execIt() override { return execShell(); }
};

#endif

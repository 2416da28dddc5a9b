// A child the job-queue daemon runs as another user (the checkpoint
// clean-up program runs as the administrator). In the child, before the
// program: root again when the thread had switched away, then the user's
// credentials; a child whose credentials cannot be set ends unrun.
#ifndef QV_SCHEDD_QUIVR_PROCESS_H
#define QV_SCHEDD_QUIVR_PROCESS_H

#include "util/Process.h"
#include "util/String.h"

class QuivrProcess : public Process {
public:
    // -1 for an unknown user: the child then always ends unrun.
    QuivrProcess(int uid, int gid);

    void initialize() override;

    // The status a child that could not take its credentials ends with.
    enum { CREDENTIAL_FAILURE = 255 };

protected:
    int uid;
    int gid;

private:
    // Read in the parent: the child may only call async-signal-safe code.
    bool report_failure;
    string admin_name;
};

#endif

// A child the job-queue daemon runs as a job's owner: the owner's tracker
// program, and the commands that make a checkpoint directory and copy a
// file into it. In the child, before the program: root again when the
// thread had switched away, then the owner's credentials; a child whose
// credentials cannot be set writes why on its standard error and ends
// unrun with status 255.
#ifndef QV_SCHEDD_TRACKER_PROCESS_H
#define QV_SCHEDD_TRACKER_PROCESS_H

#include "util/Process.h"
#include "util/String.h"

class TrackerProcess : public Process {
public:
    // The ids of `user` as the framework's user lookup gives them, -1 and
    // -1 for an unknown user (the child then always ends unrun).
    explicit TrackerProcess(const string& user);

    void initialize() override;
    void exec_failure() override;

    int userId() const { return uid; }

private:
    // Copied in the parent: the child only reads them.
    string user;
    int uid;
    int gid;
};

#endif

// The job manager of a serial or supercomputer step (one master task): a
// JobMgr without members of its own that replaces six of its operations.
#ifndef QV_STARTER_SERIAL_MGR_H
#define QV_STARTER_SERIAL_MGR_H

#include "JobMgr.h"

class SerialMgr : public JobMgr {
public:
    explicit SerialMgr(Job* job) : JobMgr(job) {}

    void sendStartupMail() override;
    void initMasterTask() override;
    void updateTaskPids(int* pids, int count) override;
    void taskCompletes() override { cleanupJob(); }
    void terminateTasks(int signal) override;
    void setCkptVars() override;

    // The start mail sendStartupMail sends: the common header and the
    // serial lines; the caller's.
    Mailer* startupMail();
};

#endif

// The job manager of a parallel step, one in each starter of the step. The
// starter whose manager holds the master task (the master starter) writes
// the step's machine file, runs the privilege probe and, on the start
// daemon's start order, the master task; every starter of the step starts
// the tasks the parallel environment asks for over connections its start
// daemon passes on (runSlaveTask).
#ifndef QV_STARTER_PARALLEL_MGR_H
#define QV_STARTER_PARALLEL_MGR_H

#include "JobMgr.h"

class Mailer;

class ParallelMgr : public JobMgr {
public:
    explicit ParallelMgr(Job* job) : JobMgr(job) {}
    // The fetched full job goes with the manager (the host list points
    // into it).
    ~ParallelMgr() override;

    void initiateExecOrder() override;
    void sendStartupMail() override;
    void runSlaveTask(int fd, int command) override;
    int hardLimitSignal() override { return 15; }
    void buildHostList() override;
    // The step's processes are not stopped.
    void suspendOrder() override {}
    void updateTaskPids(int* pids, int count) override;
    int getFullJob() override;
    int prologsComplete() override;
    int setupComplete() override;
    void taskCompletes() override;
    void setCkptVars() override;
    void cleanupJob() override;
    virtual void readyTasks();

    // Whether this starter runs the step's master task.
    bool masterHere() const { return master_task != nullptr; }
    // The start mail sendStartupMail sends; the caller's.
    Mailer* startupMail();
    // "<EXECUTE>/<step id>.machinefile"; empty for a step id that is no
    // single path component.
    string machineFilePath() const;

    int _totalTaskCount = 0;
    string _machineFileName;
};

#endif

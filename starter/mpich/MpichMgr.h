// The job manager of an MPICH step, one in each starter of the step. The
// master starter opens a listen port for the other starters and reports it
// to the job-queue daemon; the slave starters learn the master's host and
// port from their start daemons and send it every task exit. The master
// counts the exits of all tasks, ends the process manager once all are in
// and has the daemon remove the step when a task failed.
#ifndef QV_STARTER_MPICH_MGR_H
#define QV_STARTER_MPICH_MGR_H

#include <vector>

#include "parallel/ParallelMgr.h"

class InetListenInfo;
class QvMachine;

class MpichMgr : public ParallelMgr {
public:
    explicit MpichMgr(Job* job);
    ~MpichMgr() override;

    void sendStartupMail() override;
    void runSlaveTask(int fd, int command) override;
    void initTask() override;
    void taskExit(StarterProcess* process) override;
    void masterTaskExit(StarterProcess* process) override;
    void processTaskStatus(unsigned int task_id, unsigned int status, string host, int limit_exceeded) override;
    void removeStep(string message) override;
    void setMasterHostPort(string host, int port) override;
    void setupIO(StepVars& vars) override;
    int setupComplete() override;
    int masterSetup(QvMachine* schedd) override;
    void cleanupJob() override;
    void readyTasks() override;

    int setupListenSocket(string unused);
    void setupUserEnvironment();
    void completeMpichStep();
    // The MPICH start mail sendStartupMail sends; the caller's.
    Mailer* mpichStartupMail();

    static MpichMgr* theMpichMgr;

    int _masterListenPort = -1;
    InetListenInfo* _listenInfo = nullptr;
    int _completedTaskCount = 0;
    bool step_completed = false;
    int manager_pid = -1;
    QvMachine* master_machine = nullptr;
    int local_socket = -1;
    bool task_stdio_to_files = false;
    bool step_term_sent_to_schedd = false;

private:
    // A slave's task exits that came before the master's port, in order.
    struct PendingExit {
        int task_id;
        int status;
        int limit;
    };
    std::vector<PendingExit> pending_exits;
    void sendTaskStatus(int task_id, int status, int limit);
    void removeOldOutput(StepVars& vars);
};

#endif

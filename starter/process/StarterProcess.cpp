// The kinds of child: what each does in the new process and what the job
// manager does once it has ended, and the talk-back pipe.
#include "StarterProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "config/AdminIdentity.h"
#include "fwork/FileDesc.h"
#include "job/TaskInstance.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"

StarterProcess::~StarterProcess() {
    closePipe(0);
    closePipe(1);
}

void StarterProcess::childExit(int status) { _exit(status); }

const string& StarterProcess::name() {
    if (!_name.empty()) return _name;
    switch (_type) {
    case PROLOG: _name = "prolog"; break;
    case UE_PROLOG: _name = "user environment prolog"; break;
    case CHECK_PRIV: _name = "check privilege program"; break;
    case MASTER_TASK: _name = "program"; break;
    case TASK: _name = "task"; break;
    case EPILOG: _name = "epilog"; break;
    case UE_EPILOG: _name = "user environment epilog"; break;
    case SSHD: _name = "sshd"; break;
    }
    return _name;
}

void StarterProcess::initialize() {
    if (job_mgr == nullptr) return;
    switch (_type) {
    case PROLOG: job_mgr->initProlog(); break;
    case UE_PROLOG: job_mgr->initUeProlog(); break;
    case CHECK_PRIV: job_mgr->initCheckPriv(); break;
    case MASTER_TASK: job_mgr->initMasterTask(); break;
    case TASK: job_mgr->initTask(); break;
    case EPILOG: job_mgr->initEpilog(); break;
    case UE_EPILOG: job_mgr->initUeEpilog(); break;
    case SSHD: job_mgr->initSSHD(); break;
    }
}

void StarterProcess::terminated() {
    if (job_mgr == nullptr) return;
    // Each handler may delete this process: nothing of it is used after.
    switch (_type) {
    case PROLOG: job_mgr->prologExit(this); break;
    case UE_PROLOG: job_mgr->uePrologExit(this); break;
    case CHECK_PRIV: job_mgr->checkPrivExit(this); break;
    case MASTER_TASK: job_mgr->masterTaskExit(this); break;
    case TASK: job_mgr->taskExit(this); break;
    case EPILOG: job_mgr->epilogExit(this); break;
    case UE_EPILOG: job_mgr->ueEpilogExit(this); break;
    case SSHD: job_mgr->taskExit(this); break;
    }
}

int StarterProcess::initPipe() {
    int rc = FileDesc::pipe(process_pipe);
    if (rc == 0) process_pipe[0]->register_fd(processPipeReady, this);
    return rc;
}

FileDesc* StarterProcess::processPipe(int end) { return end == 0 || end == 1 ? process_pipe[end] : nullptr; }

void StarterProcess::closePipe(int end) {
    if ((end != 0 && end != 1) || process_pipe[end] == nullptr) return;
    delete process_pipe[end];
    process_pipe[end] = nullptr;
}

void StarterProcess::processPipeReady(void* process) { static_cast<StarterProcess*>(process)->readPipe(); }

TaskProcess::~TaskProcess() {
    if (task_inst != nullptr && task_inst->taskProcess() == this) task_inst->taskProcess(nullptr);
}

void TaskProcess::readPipe() {
    if (job_mgr != nullptr) job_mgr->readPipeFromTask(this);
}

void JobMgr::initProlog() {
    if (Starter::theStarter == nullptr || Starter::theStarter->setQuivrUid() != 0) StarterProcess::childExit(-1);
    setpgid(0, getpid());
    if (chdir(VarrowHome.c_str()) != 0) {
        // The program runs where it was started then.
    }
    for (int fd = 0; fd < 256; fd++) close(fd);
    open("/dev/null", O_RDONLY);
    open("/dev/null", O_WRONLY);
    open("/dev/null", O_WRONLY);
}

void JobMgr::epilogExit(StarterProcess* process) {
    // Epilogs run one at a time, the newest at the head: the list's own
    // entry for this one is taken, whichever place it has.
    process_list.delete_elem(process);
    dprintfx(D_JOB, "%s Epilog process (%d) exited, process_count=%d.\n", Starter::step_id.c_str(),
             process->startedPid(), process_list.size());
    status_mgr->epilogComplete(process);
    delete process;
    stepComplete();
}

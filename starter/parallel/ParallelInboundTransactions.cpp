/*
 * Serves requests that reach the starter while a parallel step runs, passing most of them to the
 * current job manager. The handlers read their whole body before they call the manager, so a
 * request cut short changes nothing. Sending the job works the other way round: it reads no fields
 * and writes the job and this process's pid back. Task statuses are also filtered by sender,
 * against the manager's host list.
 */
#include "ParallelInboundTransactions.h"

#include <errno.h>
#include <unistd.h>

#include <memory>

#include "JobMgr.h"
#include "Starter.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "fwork/SenderFilters.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"
#include "util/Printer.h"

namespace {
const char* stepId() { return Starter::step_id.c_str(); }
// Null while there is no starter or no job manager, so callers have to test the result.
JobMgr* manager() { return Starter::theStarter != nullptr ? Starter::theStarter->jobMgr() : nullptr; }
}  // namespace

// Returns 0 to accept and 1 to refuse. A status can complete or remove the step, so the sender has
// to match a name in the host list; null entries are skipped. An unknown machine or a missing
// manager is refused without a log line.
int SendTaskStatusInboundTransaction::commandFilter() {
    JobMgr* mgr = manager();
    if (machine == nullptr || mgr == nullptr) return 1;
    for (int i = 0; i < mgr->host_list.size(); i++)
        if (mgr->host_list[i] != nullptr && Machine::nameCompare(machine->getName().c_str(), mgr->host_list[i]) == 0)
            return 0;
    dprintfx(D_ALWAYS, "%s SendTaskStatusCmd from %s refused: not a machine of the step.\n", stepId(),
             machine->getName().c_str());
    return 1;
}

void SendTaskStatusInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received MPICH SEND TASK STATUS command.\n", stepId());
    int task_id = 0, exit_code = 0, limit = 0;
    if (!stream->route(task_id)) {
        dprintfx(D_ALWAYS, "%s Cannot receive Task Id, errno=%d.\n", stepId(), errno);
        return;
    }
    dprintfx(D_COMMAND, "@@@ SendTaskStatusCmd stepid %s\n", stepId());
    if (!stream->route(exit_code)) {
        dprintfx(D_ALWAYS, "%s Cannot receive Task Exit code, errno=%d.\n", stepId(), errno);
        return;
    }
    if (!stream->route(limit)) {
        dprintfx(D_ALWAYS, "%s Cannot receive Task Limit Exceeded, errno=%d.\n", stepId(), errno);
        return;
    }
    // The machine's name is used without a null test, which relies on commandFilter having run
    // first and refused a null machine.
    if (JobMgr* mgr = manager()) mgr->processTaskStatus((unsigned)task_id, (unsigned)exit_code, machine->getName(), limit);
}

// The port comes before the host in the record, although setMasterHostPort takes them the other
// way round.
void SendMasterPortInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received MPICH SEND PORT command.\n", stepId());
    dprintfx(D_COMMAND, "@@@ SendMasterPortCmd stepid %s\n", stepId());
    int port = 0;
    string host;
    if (!stream->route(port)) {
        dprintfx(D_ALWAYS, "%s Cannot receive Master port number, errno=%d.\n", stepId(), errno);
        return;
    }
    if (!stream->route(host)) {
        dprintfx(D_ALWAYS, "%s Cannot receive Master Host name, errno=%d.\n", stepId(), errno);
        return;
    }
    if (JobMgr* mgr = manager()) mgr->setMasterHostPort(host, port);
}

// The command itself is the whole message, so no field is read.
void InitiateExecInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received INITIATE EXECUTABLE command.\n", stepId());
    dprintfx(D_COMMAND, "@@@ InitiateExecutable stepid %s\n", stepId());
    if (JobMgr* mgr = manager()) mgr->initiateExecOrder();
}

void TaskInstancePidsUpdateInboundTransAction::serve() {
    stream->decode();
    dprintfx(D_COMMAND, "@@@ TaskInstancePidsUpdateCmd stepid %s\n", stepId());
    JobMgr* mgr = manager();
    // Without a manager or a step the bound is 0, and a count of 0 is the one value that passes.
    int bound = mgr != nullptr && mgr->the_step != nullptr ? mgr->the_step->taskInstanceCount() : 0;
    int count = 0;
    // The count comes from the peer, so it is checked before it sizes the array. With four task
    // instances, 0 to 4 pass, while 5 or -1 is refused.
    bool read = stream->route(count) && count >= 0 && count <= bound;
    // Holds at least one element, so a refused or zero count still gives a valid array.
    std::unique_ptr<int[]> pids(new int[count > 0 && read ? count : 1]);
    // Stops at the first pid that cannot be read, and the whole update is then dropped.
    for (int i = 0; read && i < count; i++) read = stream->route(pids[i]);
    if (!read) {
        dprintfx(D_ALWAYS, "%s Could not receive process id from zmd, errno=%d.\n", stepId(), errno);
        return;
    }
    // The pids are applied before the acknowledgement, so a positive answer means they were handed
    // over; a failed acknowledgement does not undo them. The array is freed when this method
    // returns, so the manager may use it during the call but must not keep the pointer.
    if (mgr != nullptr) mgr->updateTaskPids(pids.get(), count);
    if (!send_ack(1)) {
        dprintfx(D_ALWAYS, "%s Could not send acknowledgement tp zmd, errno=%d.\n", stepId(), errno);
        return;
    }
    Printer* printer = Printer::defPrinter();
    // The text is put together just when the debug level is on, which spares the formatting
    // otherwise.
    if (printer != nullptr && printer->enabled(D_FULLDEBUG)) {
        string text;
        for (int i = 0; i < count; i++) {
            string one;
            one.sprintf(" Task[%d]=%d", i, pids[i]);
            text += one;
        }
        dprintfx(D_FULLDEBUG, "%s Received task instance pids %s from zmd.\n", stepId(), text.c_str());
    }
}

void SendJobInboundTransaction::serve() {
    dprintfx(D_JOB, "%s Received SEND JOB command.\n", stepId());
    dprintfx(D_COMMAND, "@@@ SendJob stepid %s\n", stepId());
    Job* job = Starter::theStarter != nullptr ? Starter::theStarter->job : nullptr;
    stream->routeFlag(routeWord(QV_XactStarter, QV_XactStartd, SendJobStepCmd));
    stream->encode();
    Element* element = job;
    // A missing job ends the same way as a failed send: no pid follows and the record is not
    // closed.
    if (element == nullptr || !stream->route(element)) {
        dprintfx(D_ALWAYS, "%s Could not route job, errno=%d.\n", stepId(), errno);
        return;
    }
    // The pid travels in the same record, right after the job, so the reader has to take both
    // before it moves to the next record.
    int pid = getpid();
    if (!stream->route(pid)) {
        dprintfx(D_ALWAYS, "%s Could not route pid %d, errno=%d.\n", stepId(), pid, errno);
        return;
    }
    if (!stream->endofrecord(TRUE)) dprintfx(D_ALWAYS, "%s Could not send job, errno=%d.\n", stepId(), errno);
}

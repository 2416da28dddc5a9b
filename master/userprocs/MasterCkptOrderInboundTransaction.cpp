/*
 * Carries out a checkpoint order in two stages. The command handler checks the order and either
 * interrupts a running helper or queues a start notice and starts a thread. The thread runs the
 * helper and queues one outcome for the job-queue daemon, whether or not the helper could be
 * started. What the thread needs is stored in the transaction before the thread starts, and a
 * counted reference keeps the transaction alive until the thread is done.
 */
#include "MasterCkptOrderInboundTransaction.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "HelperRun.h"
#include "Master.h"
#include "MasterUserProcess.h"
#include "StsnHelperSettings.h"
#include "UserProcessList.h"
#include "config/QvMachine.h"
#include "job/CkptUpdateData.h"
#include "job/CkptUpdateOutboundTransactions.h"
#include "job/StasisnetCkptParms.h"
#include "job/StasisnetCkptTag.h"
#include "thread/Env.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

const char* const CHECKPOINT_NAME = "qv_stsn-checkpoint";

// Null for an empty name, and also when the lookup yields no machine or one that is not a
// QvMachine, so callers need a single test.
QvMachine* knownMachine(const string& name) {
    if (name.empty()) return nullptr;
    return dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
}

int now() { return (int)Env::current().wallSeconds(); }

// For the log only: arguments are joined by single spaces without quoting, so an argument that
// contains a space looks like two.
std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

MasterCkptOrderInboundTransaction::MasterCkptOrderInboundTransaction(QvStream& stream, Machine* machine)
    : CkptOrderInboundTransaction(stream, machine), _ckpt_parms(new StasisnetCkptParms(CMD_FROM_USER)) {
    _ckpt_parms->get_ref("MasterCkptOrderInboundTransaction");
}

MasterCkptOrderInboundTransaction::~MasterCkptOrderInboundTransaction() {
    _ckpt_parms->rel_ref("MasterCkptOrderInboundTransaction");
}

// Runs the checks in order and stops at the first failure, filling in the two machine pointers on
// the way. A pointer whose check was not reached stays null, and do_command relies on that to
// decide whether a failure can be sent. Each assignment to `line` must stay directly above its
// check, because it records the number of the following source line.
const char* MasterCkptOrderInboundTransaction::checkOrder(int& line, bool& step_known) {
    StasisnetCkptParms* parms = _ckpt_parms;
    step_known = false;
    line = __LINE__ + 1;
    if (receiveData(parms) != 0) return "Unable to receive CkptParms object.";
    line = __LINE__ + 1;
    if (parms->step_id.empty()) return "Unable to receive job step id.";
    step_known = true;
    line = __LINE__ + 1;
    if ((_startd_machine = knownMachine(parms->requester_host)) == nullptr)
        return "Unable to receive requesting machine.";
    line = __LINE__ + 1;
    if (parms->stasisnet_job_id.empty()) return "Unable to receive Stasisnet jobid.";
    line = __LINE__ + 1;
    if ((_schedd_machine = knownMachine(parms->schedd_host)) == nullptr)
        return "Unable to receive name of job manager machine.";
    // An abort runs nothing as the user: it needs no credential.
    line = __LINE__ + 1;
    if (parms->ckptType() != CkptParms::CKPT_ABORT && parms->credential() == nullptr)
        return "Unable to receive credential.";
    return nullptr;
}

// Holds its own reference on the update data from creation to the last line, as the data may be
// handed to a queued transaction on the way or not used at all. An abort uses neither the start
// notice nor the thread.
void MasterCkptOrderInboundTransaction::do_command() {
    const char* label = "virtual void MasterCkptOrderInboundTransaction::do_command()";
    StasisnetCkptParms* parms = _ckpt_parms;
    CkptUpdateData* data = new CkptUpdateData;
    data->get_ref(label);
    dprintfx(D_CKPT, "CKPT: Received CkptOrder.\n");
    dprintfx(D_COMMAND, "@@@ CkptOrder\n");

    int line = 0;
    bool step_known = false;
    const char* reason = checkOrder(line, step_known);
    bool abort_order = parms->ckptType() == CkptParms::CKPT_ABORT;
    if (reason == nullptr) {
        const char* sid = parms->step_id.c_str();
        dprintfx(D_CKPT, "CKPT: CkptOrder: step=%s, startd=%s schedd=%s.\n", sid, parms->requester_host.c_str(),
                 parms->schedd_host.c_str());
        if (abort_order) {
            bool soft = parms->soft_limit_exceeded != 0;
            actOnStepHelper(*Master::theMaster, parms->step_id, [&](MasterUserStsnCheckpointProcess& p) {
                dprintfx(D_CKPT, "CKPT: ABORT checkpoint for step %s. Sending SIGINT to pid %d.\n", sid, p.pid());
                // Set before the interrupt, so that the flag is in place when the helper ends. The
                // thread that runs the helper picks it up at unlisting and words its report by it.
                if (soft) p.softLimitExceeded(true);
                interruptHelper(p);
            });
        } else {
            // Step and start time are kept in the transaction because the thread repeats them in
            // its outcome report.
            _step_id = parms->step_id;
            _ckpt_start_time = now();
            data->event(CkptUpdateData::CKPT_START);
            data->step_id = parms->step_id;
            data->start_time = (int)_ckpt_start_time;
            dprintfx(D_CKPT, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s.\n",
                     data->eventName(), _startd_machine->getName().c_str());
            _startd_machine->queueStartd(new CkptUpdateOutboundTransaction(data, QV_XactMaster, QV_XactStartd, -1));
            // Copied into members here, since the thread runs without the configuration lock and
            // must not read the settings itself.
            StsnHelperSettings settings = StsnHelperSettings::read(*Master::theMaster);
            starter_program = settings.starter_program;
            log_directory = settings.log_directory;
            stsn_log = dprintf_enabled(D_CKPT);
            // Taken before the thread starts: the thread may run to its end and drop this
            // reference before Thread::start even returns. If the start fails, no thread will drop
            // it, so it is released here.
            get_ref(label);
            dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", label, (void*)this,
                     display_ref());
            // Without the configuration lock: a helper may run for long, and
            // a reread or a shutdown takes that lock for writing.
            if (Thread::start(Thread::default_attrs, ckptProcessThread, this,
                              Thread::CONTROLLED_THREAD | Thread::NO_CONFIG_LOCK_AT_STARTUP,
                              "MasterCkptOrderInboundTransaction::ckptProcessThread") < 0)
                rel_ref(label);
        }
    } else {
        const char* step_name = step_known ? parms->step_id.c_str() : "<unknown>";
        string message;
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, 6, 44,
                     "%1$s: 2512-753 Checkpoint of job step %2$s failed due to an internal error (\"%3$s\", File: "
                     "%4$s, Line: %5$d).\n",
                     dprintf_command(), step_name, reason, __FILE__, line);
        // A failed abort is only logged. It started no checkpoint, so there is no start to report
        // as failed.
        if (abort_order) {
            dprintfx(D_ALWAYS, "%s", message.c_str());
        } else {
            // Both parts are needed to address the notice. An order without a known job manager
            // machine fails after the requester was found, so the start daemon is told. An order
            // from an unknown requester has a step but no machine to send to, and is only logged.
            if (step_known && _startd_machine != nullptr) {
                data->event(CkptUpdateData::CKPT_START_FAIL);
                data->step_id = parms->step_id;
                data->ckptErrmsg(message);
                dprintfx(D_ALWAYS, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s. Error is:\n%s",
                         data->eventName(), _startd_machine->getName().c_str(), message.c_str());
                _startd_machine->queueStartd(
                    new CkptUpdateOutboundTransaction(data, QV_XactMaster, QV_XactStartd, -1));
            } else {
                dprintfx(D_ALWAYS, "CKPT: CkptOrder: Unable to send CkptUpdate to Startd.  Error is:\n%s",
                         message.c_str());
            }
        }
    }
    data->rel_ref(label);
}

// Thread entry. Drops the reference do_command took for it, which may destroy the transaction, so
// nothing may touch `self` afterwards. That is why the lowered count is worked out and logged
// before the release.
void MasterCkptOrderInboundTransaction::ckptProcessThread(void* arg) {
    const char* label = "static void MasterCkptOrderInboundTransaction::ckptProcessThread(void*)";
    MasterCkptOrderInboundTransaction* self = static_cast<MasterCkptOrderInboundTransaction*>(arg);
    self->runCkptProcess();
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", label, (void*)self,
             self->display_ref() - 1);
    self->rel_ref(label);
}

// Runs the helper to its end on this thread and turns the result into one status update. There is
// no early return: a helper that cannot be located, cannot start, is killed or exits normally
// passes through the same queueing step at the end.
void MasterCkptOrderInboundTransaction::runCkptProcess() {
    const char* label = "void MasterCkptOrderInboundTransaction::runCkptProcess()";
    StasisnetCkptParms* parms = _ckpt_parms;
    const char* sid = _step_id.c_str();
    // The tag picks one of two subdirectories: with a checkpoint directory of /d, tag 0 gives
    // /d/ckpt_1 and any other tag gives /d/ckpt_0.
    std::string ckpt_dir = std::string(parms->ckpt_dir.c_str()) + "/ckpt_" +
                           (getStasisnetCkptTag(parms->ckpt_dir) == 0 ? "1" : "0");
    string program;
    bool located = StsnHelperSettings::helperPath(starter_program, "/qv_stsn-checkpoint", program);
    std::vector<std::string> argv = {program.c_str(), parms->stasisnet_job_id.c_str(), ckpt_dir};
    CkptParms::ckpt_type type = parms->ckptType();
    // Only the two types named here leave the flag out; any other type that reaches the thread
    // adds it.
    if (type != CkptParms::CKPT_NONE && type != CkptParms::CKPT_AND_CONTINUE) argv.push_back("-k");
    dprintfx(D_CKPT, "CKPT: Invoking \"%s\".\n", commandLine(argv).c_str());

    CkptUpdateData* data = new CkptUpdateData;
    data->get_ref(label);
    data->event(CkptUpdateData::CKPT_STATUS);
    data->step_id = _step_id;
    data->start_time = (int)_ckpt_start_time;

    MasterUserStsnCheckpointProcess* process =
        new MasterUserStsnCheckpointProcess(parms->credential(), CHECKPOINT_NAME, _step_id);
    // This reference spans the whole run, as runHelper requires of its caller, and is dropped only
    // after the outcome has been worked out.
    process->get_ref(label);
    HelperRun run;
    if (located) {
        run = runHelper(*Master::theMaster, process, program, argv, stsn_log, log_directory, CHECKPOINT_NAME,
                        [&](const char* piece, size_t) {
                            dprintfx(D_CKPT, "%s: %s messages:\n%s", sid, CHECKPOINT_NAME, piece);
                        });
    } else {
        // `started` stays false, so a helper that was not located is reported below exactly like
        // one that failed to start, with "no such file" as the reason.
        run.start_errno = ENOENT;
    }
    data->end_time = now();
    string text;
    if (!run.started) {
        data->return_code = -1;
        dprintfToBuf(text, D_ALWAYS | D_CATALOG, 20, 18,
                     "%1$s: 2512-905 Cannot fork process for %2$s. errno=%3$ld [%4$s]\n", dprintf_command(),
                     CHECKPOINT_NAME, (long)run.start_errno, strerror(run.start_errno));
    } else {
        dprintfx(D_CKPT, "CKPT: qv_stsn-checkpoint exits with rc=%d, termsig=%d, coredump=%d.\n", run.exitCode(),
                 run.termSignal(), run.coreDump());
        // A wait status of 0x0100 gives exit code 1 and signal 0, a normal exit. A status of 2
        // gives signal 2 and exit code 0, which is why the signal is tested first: the exit code
        // alone would look like success.
        if (run.termSignal() == 0) {
            // Both conditions are needed. Exit code 1 without the flag reports the helper's own
            // error text, and a flagged helper that still exits with another code reports that
            // code and its text. A helper killed by the signal gets the abnormal-end message even
            // when the flag is set.
            if (run.exitCode() == 1 && run.soft_limit) {
                const QvLimit& limit = parms->stsn_ckpt_time_limit;
                dprintfToBuf(text, D_ALWAYS | D_CATALOG, 20, 50,
                             "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n", dprintf_command(),
                             limit.name.c_str(), (long long)limit.soft, (long long)limit.hard);
            } else {
                // Sent for exit code 0 too, so a successful checkpoint carries along whatever the
                // helper wrote to standard error.
                text = run.kept_stderr.c_str();
            }
            data->return_code = run.exitCode();
        } else {
            dprintfToBuf(text, D_ALWAYS | D_CATALOG, 6, 16,
                         "%1$s: 2512-841 Checkpoint or migration failed because the process initiating the "
                         "operation terminated abnormally (exit code = %2$d signal = %3$d).\n",
                         dprintf_command(), run.exitCode(), run.termSignal());
            data->return_code = -1;
        }
    }
    data->ckptErrmsg(text);
    process->rel_ref(label);
    dprintfx(D_CKPT, "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Schedd on %s.\n", data->eventName(),
             _schedd_machine->getName().c_str());
    _schedd_machine->queueSchedd(new CkptUpdateOutboundTransaction(data, QV_XactMaster, QV_XactSchedd, 3));
    data->rel_ref(label);
}

/*
 * Carries out a migrate order by running the migrate or resume helper for a job step and reporting
 * back to the daemon that sent it. The command handler deals with aborts and orders that cannot
 * run; otherwise it hands the work to a thread, which holds a counted reference on the
 * transaction. Progress text is forwarded while the helper runs, if the order asks for it. At the
 * end, a migration is judged by its signal, exit code and status line, whereas a resume is
 * reported only when it fails.
 */
#include "MasterMigrateOrderInboundTransaction.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include "HelperRun.h"
#include "Master.h"
#include "MasterUserProcess.h"
#include "MigrateOutput.h"
#include "StsnHelperSettings.h"
#include "UserProcessList.h"
#include "config/QvMachine.h"
#include "job/MigrateOutboundTransactions.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// The leading slash is part of the name passed to helperPath. The log label skips it with `name +
// 1`, so a name added here needs the slash as well.
const char* const MIGRATE_NAME = "/qv_stsn-migrate";
const char* const RESUME_NAME = "/qv_stsn-resume";

void logInvalidStatus(const char* sid, const std::string& status) {
    dprintfx(D_ALWAYS, "%s: Status returned from qv_stsn-migrate is not valid, status = %s\n", sid, status.c_str());
}

}  // namespace

MasterMigrateOrderInboundTransaction::MasterMigrateOrderInboundTransaction(QvStream& stream, Machine* machine)
    : MigrateOrderInboundTransaction(stream, machine), migrate_parms(new MigrateParms(CMD_FROM_USER)) {
    migrate_parms->get_ref("MasterMigrateOrderInboundTransaction");
}

MasterMigrateOrderInboundTransaction::~MasterMigrateOrderInboundTransaction() {
    migrate_parms->rel_ref("MasterMigrateOrderInboundTransaction");
}

// Returns an empty string, not null, when nothing is missing, so callers test the first character.
// The step id comes first: an order that lacks both is reported for its step id.
const char* MasterMigrateOrderInboundTransaction::missingField() {
    if (migrate_parms->step_id.empty()) return "job step id";
    if (migrate_parms->credential() == nullptr) return "credential";
    return "";
}

// Sorts the order by type before checking its fields, because an abort needs only a step id and no
// credential. Only start and resume orders get as far as the thread, and everything the thread
// reads is stored before it starts.
void MasterMigrateOrderInboundTransaction::do_command() {
    const char* label = "virtual void MasterMigrateOrderInboundTransaction::do_command()";
    MigrateParms* parms = migrate_parms;
    dprintfx(D_COMMAND, "@@@ MigrateOrder\n");
    if (receiveData(parms) != 0) return;
    const char* sid = parms->step_id.c_str();
    dprintfx(D_FULLDEBUG, "Recieved migrate order for %s\n", sid);
    int type = parms->migrateType();
    if (type == MigrateParms::MIGRATE_ABORT) {
        // Without this test the search for a running helper would be made with an empty step id.
        if (parms->step_id.empty()) {
            dprintfx(D_ALWAYS, "Migrate abort order from %s without a job step id is ignored.\n",
                     parms->command_host.c_str());
            return;
        }
        actOnStepHelper(*Master::theMaster, parms->step_id, [&](MasterUserStsnCheckpointProcess& p) {
            dprintfx(D_ALWAYS, "%s: received reuqest to abort migration. Sending SIGINT to pid %d.\n", sid, p.pid());
            interruptHelper(p);
        });
        return;
    }
    // Unknown types stop here, so the code below and the thread can treat anything that is not a
    // start as a resume.
    if (type != MigrateParms::MIGRATE_START && type != MigrateParms::MIGRATE_RESUME) {
        dprintfx(D_ALWAYS, "%s: Migrate order of unknown type %d from %s is ignored.\n", sid, type,
                 parms->command_host.c_str());
        return;
    }
    // The requesting daemon waits for an end: an order that cannot run
    // says so once, when there is a daemon to tell.
    const char* missing = missingField();
    bool requester_known = dynamic_cast<QvMachine*>(Machine::get_machine(parms->command_host.c_str())) != nullptr;
    if (*missing != '\0' || !requester_known) {
        // A missing field is named ahead of an unknown requester when both apply. In that case the
        // message only reaches the log, as there is no machine to send it to.
        const char* field = *missing != '\0' ? missing : "requesting machine";
        string message;
        dprintfToBuf(message, D_ALWAYS,
                     "%s: The migrate order of job step %s from %s cannot run: Unable to receive %s.\n",
                     dprintf_command(), parms->step_id.empty() ? "<unknown>" : sid, parms->command_host.c_str(),
                     field);
        dprintfx(D_ALWAYS, "%s", message.c_str());
        if (requester_known)
            sendEnd(type == MigrateParms::MIGRATE_START ? MigrateUpdateData::MIGRATE_FAILED
                                                         : MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB,
                    message);
        return;
    }
    StsnHelperSettings settings = StsnHelperSettings::read(*Master::theMaster);
    starter_program = settings.starter_program;
    log_directory = settings.log_directory;
    stsn_log = dprintf_enabled(D_CKPT);
    // Taken on the thread's behalf before it exists, since it may finish before Thread::start
    // returns. The failure branch gives it back.
    get_ref(label);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", label, (void*)this,
             display_ref());
    // Without the configuration lock, as a checkpoint helper's thread.
    if (Thread::start(Thread::default_attrs, migrateProcessThread, this,
                      Thread::CONTROLLED_THREAD | Thread::NO_CONFIG_LOCK_AT_STARTUP,
                      "MasterMigrateOrderInboundTransaction::migrateProcessThread") < 0)
        rel_ref(label);
}

// Fills in the step and the sender, so callers set only the event, code and text. The requester is
// looked up by name on each call; if it is no longer found, the update is logged as undeliverable
// and dropped. The caller keeps its own reference on `update` throughout and releases it
// afterwards.
void MasterMigrateOrderInboundTransaction::sendMigrateUpdate(MigrateUpdateData* update) {
    MigrateParms* parms = migrate_parms;
    update->step_id = parms->step_id;
    update->sendingProcess(MigrateUpdateData::UPDATE_FROM_MASTER);
    QvMachine* requester = dynamic_cast<QvMachine*>(Machine::get_machine(parms->command_host.c_str()));
    if (requester == nullptr) {
        dprintfx(D_ALWAYS,
                 "%s Unable to send migrate update transaction to job manger on %s, machine object not found.\n",
                 parms->step_id.c_str(), parms->command_host.c_str());
        return;
    }
    requester->queueSchedd(new MigrateUpdateOutboundTransaction(update, QV_XactMaster, QV_XactSchedd, 3));
}

// Builds and sends a closing update that has no per-host status. It is used from do_command for
// orders that cannot run and from the thread for failures; the end of a migration whose helper did
// run comes from reportStart instead.
void MasterMigrateOrderInboundTransaction::sendEnd(int return_code, const string& message) {
    const char* label = "void MasterMigrateOrderInboundTransaction::sendEnd(int, const string&)";
    MigrateUpdateData* update = new MigrateUpdateData;
    update->get_ref(label);
    update->event(MigrateUpdateData::MIGRATE_END);
    update->return_code = return_code;
    update->migrateMsg(message);
    sendMigrateUpdate(update);
    update->rel_ref(label);
}

// Thread entry. The release may destroy the transaction, so it comes last and the lowered count is
// logged before it.
void MasterMigrateOrderInboundTransaction::migrateProcessThread(void* arg) {
    const char* label = "static void MasterMigrateOrderInboundTransaction::migrateProcessThread(void*)";
    MasterMigrateOrderInboundTransaction* self = static_cast<MasterMigrateOrderInboundTransaction*>(arg);
    self->runMigrateProcess();
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", label, (void*)self,
             self->display_ref() - 1);
    self->rel_ref(label);
}

// Runs the helper to its end on this thread, passing its output on as it comes, and then picks the
// report. A helper that did not start ends here with a failure, a resume ends here with a report
// only if it failed, and a migration goes on to reportStart.
void MasterMigrateOrderInboundTransaction::runMigrateProcess() {
    const char* label = "void MasterMigrateOrderInboundTransaction::runMigrateProcess()";
    MigrateParms* parms = migrate_parms;
    const char* sid = parms->step_id.c_str();
    bool start_order = parms->migrateType() == MigrateParms::MIGRATE_START;
    const char* name = start_order ? MIGRATE_NAME : RESUME_NAME;
    string program;
    bool located = StsnHelperSettings::helperPath(starter_program, name, program);
    std::vector<std::string> argv = {program.c_str()};
    // With from hosts a and b, to hosts c and d and job id 7, the arguments are -F a b -T c d -j
    // 7. A resume passes just -j 7. The order of the from hosts matters later, as the helper's
    // statuses are matched to them by position.
    if (start_order) {
        argv.push_back("-F");
        for (int i = 0; i < parms->from_list.size(); i++) argv.push_back(parms->from_list[i].c_str());
        argv.push_back("-T");
        for (int i = 0; i < parms->to_list.size(); i++) argv.push_back(parms->to_list[i].c_str());
    }
    argv.push_back("-j");
    argv.push_back(parms->stasisnet_job_id.c_str());

    MasterUserStsnCheckpointProcess* process =
        new MasterUserStsnCheckpointProcess(parms->credential(), name, parms->step_id);
    process->get_ref(label);
    MigrateOutput output;
    bool verbose = parms->message_option == MigrateParms::MIGRATE_MESSAGE_VERBOSE;
    // Runs on this thread, called from inside runHelper as output is read and once more after it.
    // The text is logged in any case but sent to the requester only for a verbose order, each time
    // as an update of its own.
    auto progress = [&](const std::string& text) {
        if (text.empty()) return;
        dprintfx(D_CKPT, "%s: %s messages:\n%s", sid, name, text.c_str());
        if (!verbose) return;
        MigrateUpdateData* update = new MigrateUpdateData;
        update->get_ref(label);
        update->event(MigrateUpdateData::MIGRATE_MESSAGE);
        update->migrateMsg(text.c_str());
        sendMigrateUpdate(update);
        update->rel_ref(label);
    };
    HelperRun run;
    if (located) {
        run = runHelper(*Master::theMaster, process, program, argv, stsn_log, log_directory, name + 1,
                        [&](const char* piece, size_t length) { progress(output.add(piece, length)); });
        // Must follow the run: only then has standard output ended, and any text still held back
        // can be passed on.
        progress(output.finish());
    } else {
        run.start_errno = ENOENT;
    }
    // The rest works from `run` and `output` alone, so the process is no longer needed on any path
    // below.
    process->rel_ref(label);

    if (!run.started) {
        string message;
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, 20, 18,
                     "%1$s: 2512-905 Cannot fork process for %2$s. errno=%3$ld [%4$s]\n", dprintf_command(), name,
                     (long)run.start_errno, strerror(run.start_errno));
        dprintfx(D_ALWAYS, "%s", message.c_str());
        sendEnd(start_order ? MigrateUpdateData::MIGRATE_FAILED : MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB,
                message);
        return;
    }
    // A failed read does not decide the outcome. It is logged, and the result is still judged by
    // exit status and whatever output arrived.
    if (run.output_errno != 0) dprintfx(D_ALWAYS, "%s: An I/O error occured, errno = %d\n", sid, run.output_errno);
    dprintfx(D_ALWAYS, "%s: %s exits with rc=%d, termsig=%d, coredump=%d.\n", sid, name, run.exitCode(),
             run.termSignal(), run.coreDump());
    // A resume that exits with 0 sends no update from here. A signal or a nonzero code ends the
    // order with the vacate code and the helper's error text.
    if (!start_order) {
        if (run.termSignal() != 0 || run.exitCode() != 0)
            sendEnd(MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB, run.kept_stderr.c_str());
        return;
    }
    reportStart(run, output);
}

// Turns a finished migration into one update. The cases are tried in order and the first match
// wins: an interrupt before any status, exit code 3, a status without a separator, and last a
// status to be split into fields. Each case sets the code, and the update is sent once at the
// bottom.
void MasterMigrateOrderInboundTransaction::reportStart(const HelperRun& run, const MigrateOutput& output) {
    const char* label =
        "void MasterMigrateOrderInboundTransaction::reportStart(const HelperRun&, const MigrateOutput&)";
    MigrateParms* parms = migrate_parms;
    const char* sid = parms->step_id.c_str();
    const std::string& status = output.status();
    MigrateUpdateData* update = new MigrateUpdateData;
    update->get_ref(label);
    update->event(MigrateUpdateData::MIGRATE_END);
    string message;
    // Both parts count: if the status had already arrived when the interrupt ended the helper, the
    // status decides. A helper ended by another signal also falls through, and without a status it
    // is reported with the vacate code.
    if (!output.statusSeen() && run.termSignal() == SIGINT) {
        update->return_code = MigrateUpdateData::MIGRATE_FAILED;
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, 6, 16,
                     "%1$s: 2512-841 Checkpoint or migration failed because the process initiating the operation "
                     "terminated abnormally (exit code = %2$d signal = %3$d).\n",
                     dprintf_command(), run.exitCode(), SIGINT);
        dprintfx(D_ALWAYS, "%s", message.c_str());
    } else if (run.exitCode() == 3) {
        update->return_code = MigrateUpdateData::MIGRATE_FAILED;
        message = run.kept_stderr.c_str();
    } else if (status.find('|') == std::string::npos) {
        update->return_code = MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB;
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, 6, 36,
                     "%1$s: 2512-767 Job step %2$s was vacated by Quiverstack because the job step could not be "
                     "resumed after migration.\n",
                     dprintf_command(), sid);
        logInvalidStatus(sid, status);
    } else {
        // "|" return code, then one "|" status per from host, in order.
        std::vector<std::string> fields;
        // Text before the first separator is skipped. For two from hosts, "|0|0|5" gives the
        // fields 0, 0 and 5: return code 0, status 0 for the first host and 5 for the second. The
        // test above found a separator, so there is at least one field and fields[0] exists.
        size_t at = status.find('|');
        while (at != std::string::npos) {
            size_t next = status.find('|', at + 1);
            fields.push_back(status.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
            at = next;
        }
        // Provisional: the loop below turns the event back into an end if a host has no status.
        update->event(MigrateUpdateData::MIGRATE_PAUSED);
        update->return_code = atoi(fields[0].c_str());
        int hosts = parms->from_list.size();
        for (int i = 0; i < hosts; i++) {
            // Field 0 is the return code, so host i needs field i + 1. With three hosts and
            // "|0|0|0" there are three fields, and host 2 finds none: the paused event and its
            // code are replaced by an end with the vacate code. Statuses already stored for
            // earlier hosts stay in the update, and surplus fields are ignored.
            if ((size_t)i + 1 >= fields.size()) {
                update->event(MigrateUpdateData::MIGRATE_END);
                update->return_code = MigrateUpdateData::MIGRATE_FAILED_VACATE_JOB;
                dprintfToBuf(message, D_ALWAYS | D_CATALOG, 6, 36,
                             "%1$s: 2512-767 Step %2$s was vacated by Quiverstack because the job step could not be "
                             "resumed after migration.\n",
                             dprintf_command(), sid);
                logInvalidStatus(sid, status);
                break;
            }
            update->migrate_status[i] = atoi(fields[i + 1].c_str());
        }
    }
    // A paused migration goes out with an empty message; the other cases have filled it in by now.
    update->migrateMsg(message);
    sendMigrateUpdate(update);
    update->rel_ref(label);
}

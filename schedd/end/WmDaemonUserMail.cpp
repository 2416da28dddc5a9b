// The mail a job's owner gets about a step's end, as the step's
// notification setting asks, and the tracker run that comes with it. The
// callers hold the step lock.
#include <cstdarg>
#include <ctime>
#include <memory>

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "job/ClusterInfo.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"
#include "util/RemoteMailer.h"

namespace {

// The message catalog set of the mail texts.
const int MAIL_SET = 21;

// One catalog line of the mail, formatted whole and appended as it is.
void appendLine(Mailer& mailer, int number, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The text is built in full first and then passed as an argument of "%s", so a percent sign in a
// path, an argument string or a message is not read as a second format. The attribute on the
// declaration makes the compiler check the arguments against `format`, which is why callers keep
// the English text beside its catalog number.
void appendLine(Mailer& mailer, int number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    string line;
    vdprintfToBuf(line, D_CATALOG, MAIL_SET, number, format, args);
    va_end(args);
    mailer.append_line("%s", line.c_str());
}

// ctime's text of `when`, its line end included.
string timeText(time_t when) {
    // ctime_r needs room for at least 26 bytes. When the time cannot be converted the result is a
    // bare line end, so a mail line such as "Submitted at: %s", which has no line end of its own,
    // is still closed.
    char buffer[64];
    if (ctime_r(&when, buffer) == nullptr) return string("\n");
    return string(buffer);
}

// Machine i's completion record while it is still the step's status for
// that machine: a step put back to Idle has dropped its machines' statuses,
// and the records that pointed at them went with them.
Status* completionRecord(ScheddStep* ss, int i) {
    // The range test also covers an index that does not come from a loop, such as the reject_mach
    // passed by mailJobMaxRejects.
    if (ss->completion_record == nullptr || i < 0 || i >= ss->machineCount()) return nullptr;
    Status* record = ss->completion_record[i];
    QvMachine* m = ss->machineAt(i);
    if (record == nullptr || m == nullptr) return nullptr;
    // The stored pointer is compared here and not followed, so a record whose status is gone is
    // turned away without being touched. Callers may use the result only after a null test.
    return ss->statusOf(m) == record ? record : nullptr;
}

// Keeps the fraction: 2 s and 500000 us give 2.5. mailJobCompletion cuts it off when it converts
// to long.
double seconds(const rusage64::timeval64& t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

}  // namespace

// Decides from the step's notification setting whether an end is worth a mail. The two ids in
// `always` pass under both NOTIFY_ERROR and NOTIFY_COMPLETE whatever the state, but a setting that
// falls to the default gets no mail even for them.
bool WmDaemon::mailWanted(StepVars::notification_t setting, MailId id, Step::state_code state,
                          int completion_code, bool machine_failed) {
    bool always = id == MailMaxRejects || id == MailCompleteNonrestartableJob;
    switch (setting) {
    case StepVars::NOTIFY_ALWAYS:
        return true;
    case StepVars::NOTIFY_ERROR:
        // Just the low seven bits of the code count as an error: 0x0009 gives 9 and asks for a
        // mail, while 0x0100 gives 0 and does not, unless another condition holds.
        return always || (state == Step::STATE_COMPLETED && (completion_code & 0x7f) != 0) ||
               machine_failed || state == Step::STATE_NOTRUN;
    case StepVars::NOTIFY_COMPLETE:
        // A removed, vacated or rejected step is not complete in this sense; it gets a mail here
        // only through `always` or a failed machine.
        return always || state == Step::STATE_COMPLETED || state == Step::STATE_NOTRUN || machine_failed;
    default:
        return false;
    }
}

// Sorts a state change into a tracker run, a mail, both or nothing. An interactive step gets
// neither, and a step that starts running gets the tracker alone. invokeTracker hands the run to a
// thread that takes the step lock for itself, so nothing here waits for the tracker to finish.
void WmDaemon::notifyUser(ScheddStep* ss, MailId id, Step::state_code state) {
    if (ss->interactive()) return;
    WmStep* step = ss->step;
    bool tracker = !step->stepVars()->trackerProgram().empty();
    switch (state) {
    case Step::STATE_RUNNING:
        if (tracker) invokeTracker(ss, state);
        return;
    case Step::STATE_COMPLETED:
    case Step::STATE_REJECTED:
    case Step::STATE_REMOVED:
    case Step::STATE_VACATED:
    case Step::STATE_NOTRUN:
        if (tracker) invokeTracker(ss, state);
        // DONT_SEND_MAIL and the NQS mode silence the mail but not the tracker, which has been
        // asked for by then.
        if (!(ss->flags & DONT_SEND_MAIL) && step->parallelMode() != Step::NQS) sendMail(ss, id, state);
        return;
    default:
        return;
    }
}

// Builds and sends one mail: look for failed machines, ask mailWanted, choose the mailer and
// recipient, initialize, let the function for `id` write the body, then send. Each early return
// leaves before send(), and the unique_ptr frees the mailer on every path.
void WmDaemon::sendMail(ScheddStep* ss, MailId id, Step::state_code state) {
    WmStep* step = ss->step;
    Job* job = step->job();
    dprintfx(D_JOB, "sendMail : Step %s with MailId %d, state %d, and completion code %#.8x\n", ss->ssid.c_str(),
             (int)id, (int)state, step->returnCode());
    bool machine_failed = false;
    for (int i = 0; i < ss->machineCount(); i++) {
        Status* record = completionRecord(ss, i);
        // One error on a machine is not enough; its record must count at least two before the
        // machine is taken as failed.
        if (record != nullptr && record->errorCount() > 1) machine_failed = true;
    }
    if (job == nullptr ||
        !mailWanted(step->stepVars()->notification(), id, state, step->returnCode(), machine_failed))
        return;

    std::unique_ptr<Mailer> mailer;
    string recipient;
    ClusterInfo* cluster = job->clusterInfo();
    // A step that came from another cluster is answered through that cluster, to the user who
    // submitted it there. A job without cluster information, or with no submitting cluster named,
    // is mailed locally to its owner.
    if (cluster != nullptr && !cluster->submittingCluster().empty()) {
        recipient = cluster->submittingUser();
        dprintfx(D_MULTICLUSTER,
                 "(MUSTER) sendMail: Processing remote step, setting user, %s, and creating RemoteMailer "
                 "object for cluster %s.\n",
                 recipient.c_str(), cluster->submittingCluster().c_str());
        mailer.reset(new RemoteMailer(cluster->submittingCluster()));
    } else {
        recipient = jobOwner(job);
        mailer.reset(new LocalMailer());
    }
    // An address given by the step replaces the recipient chosen above and goes in with an empty
    // host. Otherwise the submit host goes along with the user name. The mailer chosen above stays
    // the same in both cases.
    const string& notify = step->stepVars()->notifyUser();
    // The framework checks every recipient, so an address from the job
    // command file reaches the mail program only as a well-formed one.
    int ready = !notify.empty() ? mailer->initialize(notify, string(), job->name())
                                : mailer->initialize(recipient, job->submitHost(), job->name());
    if (ready != 0) return;
    // An id without a body of its own returns from here, so no empty mail is sent.
    switch (id) {
    case MailCompleteNonrestartableJob: mailCompleteNonrestartable(ss, *mailer, state); break;
    case MailJobTerminated: mailJobCompletion(ss, *mailer, nullptr, state); break;
    case MailJobNotRunnable: mailJobNotRunnable(ss, *mailer); break;
    case MailMaxRejects: mailJobMaxRejects(ss, *mailer, state); break;
    default: return;
    }
    mailer->send();
}

// Splits a span of seconds into days and a clock time: 90061 is 1 day with 3661 left over, printed
// as "1 01:01:01".
void WmDaemon::mailFormatTime(Mailer& mailer, const char* label, long seconds) {
    long days = seconds / 86400;
    long rest = seconds % 86400;
    mailer.append_line("%25s %3ld %02ld:%02ld:%02ld\n", label, days, rest / 3600, rest % 3600 / 60, rest % 60);
}

// Writes the lines that name the step. `step_line` is used as a format with the step id as its one
// argument, so it must hold exactly one %s. Without a master task the step is described as
// interactive and no executable lines follow; a master task without variables gives empty texts
// instead.
void WmDaemon::mailStepHeader(ScheddStep* ss, Mailer& mailer, const char* step_line) {
    Task* master = ss->step->masterTask();
    if (master == nullptr) {
        appendLine(mailer, 44, "\nInteractive Quiverstack Job Step: %s\n", ss->ssid.c_str());
        return;
    }
    TaskVars* vars = master->taskVars();
    appendLine(mailer, 1, step_line, ss->ssid.c_str());
    appendLine(mailer, 10, "\tExecutable: %s\n", vars != nullptr ? vars->executable().c_str() : "");
    appendLine(mailer, 11, "\tExecutable arguments: %s\n", vars != nullptr ? vars->execArgs().c_str() : "");
}

// Writes the full account of an ended step: messages by machine, counters, dates and CPU times.
// `alternative` stands in for the machine messages when the step has no machines, and may be null.
// The step itself may be changed, since a pending removal has its messages cleared here.
void WmDaemon::mailJobCompletion(ScheddStep* ss, Mailer& mailer, string* alternative, Step::state_code state) {
    WmStep* step = ss->step;
    Job* job = step->job();
    mailStepHeader(ss, mailer, "\nQuiverstack Job Step: %s\n");
    for (int i = 0; i < ss->machineCount(); i++) {
        Status* record = completionRecord(ss, i);
        QvMachine* m = ss->machineAt(i);
        // This test must come before `m` is used: a non-null record means completionRecord has
        // already found the machine to be non-null.
        if (record == nullptr || record->messages().size() == 0) continue;
        appendLine(mailer, 29, "\tState for machine: %s\n", m->getName().c_str());
        // The cast is there to index the list; the messages are read and not altered.
        Vector<string>& messages = const_cast<Vector<string>&>(record->messages());
        for (int k = 0; k < messages.size(); k++) mailer.append_line("\t%s\n", messages[k].c_str());
    }
    if (ss->machineCount() == 0 && alternative != nullptr) mailer.append_line("\t%s\n", alternative->c_str());
    appendLine(mailer, 30, "This job step was dispatched to run %d time(s).\n", step->dispatchCount());
    appendLine(mailer, 31, "This job step was rejected by Starter %d time(s).\n", ss->reject_count);
    time_t queued = job != nullptr ? job->submitTime() : 0;
    appendLine(mailer, 13, "Submitted at: %s", timeText(queued).c_str());
    if (step->startTime() > 0) appendLine(mailer, 14, "Started at: %s", timeText(step->startTime()).c_str());
    // This looks at the step's own state and not at the `state` argument. For a pending removal
    // the step's messages hold the name of who canceled it; they are emptied once printed, so a
    // second call would find no name.
    if (step->state() == Step::STATE_REMOVE_PENDING) {
        string who;
        step->getMessages(who);
        appendLine(mailer, 47, "The job step was canceled by %s at: %s\n", who.c_str(),
                   timeText(step->completionDate()).c_str());
        step->setMessages(string());
    }
    if (step->completionDate() > 0) {
        if (state == Step::STATE_COMPLETED)
            appendLine(mailer, 15, "Completed at: %s", timeText(step->completionDate()).c_str());
        else
            appendLine(mailer, 16, "Exited at: %s", timeText(step->completionDate()).c_str());
        // Real time runs from submission, not from the start, so time spent waiting in the queue
        // is part of it.
        mailFormatTime(mailer, "Real Time:", (long)(step->completionDate() - queued));
    }
    const rusage64& used = step->stepRusage()->usage();
    const rusage64& starter = step->starterRusage()->usage();
    // Each time is cut to whole seconds before the totals are formed, so the printed total equals
    // the sum of the printed lines: 1.9 s user and 1.9 s system show as 1, 1 and 2, not 3.
    long user = (long)seconds(used.ru_utime), system = (long)seconds(used.ru_stime);
    long starter_user = (long)seconds(starter.ru_utime), starter_system = (long)seconds(starter.ru_stime);
    mailFormatTime(mailer, "Job Step User Time:", user);
    mailFormatTime(mailer, "Job Step System Time:", system);
    mailFormatTime(mailer, "Total Job Step Time:", user + system);
    mailer.append_line("\n");
    mailFormatTime(mailer, "Starter User Time:", starter_user);
    mailFormatTime(mailer, "Starter System Time:", starter_system);
    mailFormatTime(mailer, "Total Starter Time:", starter_user + starter_system);
    mailer.append_line("\n");
}

// Gives the mail a reason the machines did not report themselves. With no machines the text goes
// along as the alternative; otherwise it is attached to the first machine's status.
void WmDaemon::mailCompleteNonrestartable(ScheddStep* ss, Mailer& mailer, Step::state_code state) {
    string text("Non restartable completion state.");
    if (ss->machineCount() == 0) {
        mailJobCompletion(ss, mailer, &text, state);
        return;
    }
    Status* first = completionRecord(ss, 0);
    if (first == nullptr) {
        // The records point into the step's machine statuses, which own
        // them: the first machine's own status becomes its record.
        first = ss->statusOf(ss->machineAt(0));
        if (first == nullptr) {
            mailJobCompletion(ss, mailer, &text, state);
            return;
        }
        first->exitStatus(ss->step->returnCode());
        ss->completion_record[0] = first;
    }
    // The message must be set before the call below, because mailJobCompletion prints what it
    // finds in the records. The text then appears under the first machine's name, so no
    // alternative is passed.
    first->setMessage(text, Status::MSG_ERROR);
    mailJobCompletion(ss, mailer, nullptr, state);
}

// The reason comes from the step's own messages, not from machine records. The test on the master
// task keeps mailStepHeader from writing its interactive line here.
void WmDaemon::mailJobNotRunnable(ScheddStep* ss, Mailer& mailer) {
    if (ss->step->masterTask() != nullptr) mailStepHeader(ss, mailer, "\nQuiverstack Job step: %s\n");
    mailer.append_line("\n");
    string messages;
    ss->step->getMessages(messages);
    mailer.append_line("%s", messages.c_str());
}

// Tells the owner that the reject limit was reached and what became of the step: canceled when
// `state` is STATE_REMOVED, otherwise held. The hold is a system hold when stepRejectHoldType() is
// 1 and a user hold for any other value.
void WmDaemon::mailJobMaxRejects(ScheddStep* ss, Mailer& mailer, Step::state_code state) {
    WmStep* step = ss->step;
    bool system_hold = stepRejectHoldType() == 1;
    mailStepHeader(ss, mailer, "\nQuiverstack Job Step: %s\n");
    if (state == Step::STATE_REMOVED)
        appendLine(mailer, 59, "%s: Step %s has been canceled because it has been rejected %d time(s).\n",
                   dprintf_command(), ss->ssid.c_str(), ss->reject_count);
    else if (system_hold)
        appendLine(mailer, 65, "%s: Step %s has been put on system hold because it has been rejected %d time(s).\n",
                   dprintf_command(), ss->ssid.c_str(), ss->reject_count);
    else
        appendLine(mailer, 60, "%s: Step %s has been put on user hold because it has been rejected %d time(s).\n",
                   dprintf_command(), ss->ssid.c_str(), ss->reject_count);
    // reject_mach picks the machine whose messages explain the rejection. When it is out of range
    // or its record is no longer current, the mail goes out without a reason.
    Status* reason = completionRecord(ss, ss->reject_mach);
    if (reason != nullptr && reason->messages().size() > 0) {
        Vector<string>& messages = const_cast<Vector<string>&>(reason->messages());
        appendLine(mailer, 12, "\nThe reason for the rejection is:\n\t%s", messages[0].c_str());
        for (int k = 1; k < messages.size(); k++) mailer.append_line("\t%s", messages[k].c_str());
        mailer.append_line("\n");
    }
    if (state == Step::STATE_REMOVED) {
        appendLine(mailer, 24, "The job step was canceled at: %s\n", timeText(step->completionDate()).c_str());
        appendLine(mailer, 26, "Please resubmit the job.\n");
    } else {
        // A hold is dated with the moment this mail is written, while a removal above uses the
        // step's completion date. Both texts add a line end to the one timeText already brings,
        // which leaves a blank line.
        time_t now = time(nullptr);
        if (system_hold)
            appendLine(mailer, 43, "\nThe job step was put on system hold at: %s\n", timeText(now).c_str());
        else
            appendLine(mailer, 25, "\nThe job step was put on user hold at: %s\n", timeText(now).c_str());
        appendLine(mailer, 27, "Use qvhold to release the job.\n");
    }
    appendLine(mailer, 28, "Or contact your System Administrator.\n");
}

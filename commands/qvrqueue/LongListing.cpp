/*
 * Prints the full labelled description of one job step. DisplayStepLong writes the lines in a
 * fixed order, taking most values from the step record and its job, and resources, accounting
 * totals and network usage from the Step object when there is one. Small helpers turn codes,
 * flags, times and limits into text, with an empty text where a value is missing. Serial steps
 * show their command, requirements and host among the main lines, while running parallel and PVM
 * steps get node sections at the end.
 */
#include "LongListing.h"

#include <cstring>
#include <string>

#include "FrameworkTexts.h"
#include "LongListingTexts.h"
#include "MachineTree.h"
#include "StepStatus.h"
#include "cmdutil/CmdUtil.h"
#include "fwork/QvStream.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "util/TextFunctions.h"

namespace {

// Null becomes the empty text, because a null argument for a %s conversion is undefined behaviour.
const char* text(const char* t) { return t != nullptr ? t : ""; }
const char* yesNo(int on) { return on ? "yes" : "no"; }

// A labelled line of set 14.
void line(int number, const char* format, const char* value) {
    dprintfx(USER_MESSAGE, 14, number, format, text(value));
}
// The pointer stays valid during the call even when value is a temporary built in the caller's
// argument list.
void line(int number, const char* format, const string& value) { line(number, format, value.c_str()); }
void numberLine(int number, const char* format, int value) { dprintfx(USER_MESSAGE, 14, number, format, value); }

string timeText(time_t when) { return NLS_Time_r(when); }

// The ended states that show their completion date, and the fewer that
// show a completion code too.
bool showsCompletionDate(int s) {
    // STATE_REJECTED and STATE_NOTRUN appear here but not in showsCompletionCode: such a step
    // shows when it ended, with an empty completion code.
    return s == Step::STATE_COMPLETED || s == Step::STATE_REJECTED || s == Step::STATE_REMOVED ||
           s == Step::STATE_CANCELED || s == Step::STATE_NOTRUN || s == Step::STATE_TERMINATED;
}
bool showsCompletionCode(int s) {
    return s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED || s == Step::STATE_CANCELED ||
           s == Step::STATE_TERMINATED;
}

const char* notificationText(int n) {
    static const char* const TEXTS[] = {"Always", "Error", "Start", "Never", "Complete"};
    // The range test comes before the lookup, so a value such as 5 gives an empty text instead of
    // a read past the table.
    return n >= 0 && n <= 4 ? TEXTS[n] : "";
}

// The first task of the first node, null when there is none.
QVQ_TASK* firstTask(QVQ_STEP* step) {
    // Each level is tested before it is followed, so callers need just one null check for a step
    // without nodes or tasks. The task still belongs to the step.
    if (step->node == nullptr || step->node[0] == nullptr || step->node[0]->task == nullptr) return nullptr;
    return step->node[0]->task[0];
}

// " name(value)" for each requirement, duplicates kept, without the outer
// blanks.
string resourceText(const ResourceReqList* reqs) {
    std::string out;
    if (reqs != nullptr)
        for (QvResourceReq* r : reqs->entries()) {
            out += std::string(" ") + r->name().c_str() + "(";
            // Memory amounts are abbreviated as byte sizes and other amounts are written as plain
            // integers, so a non-memory resource r with amount 2 reads r(2).
            out += isMemoryResource(r->name()) ? AbbreviatedByteFormat3(r->amount()).c_str()
                                               : std::to_string(r->amount());
            out += ")";
        }
    // Each entry starts with a blank: non-memory resources a and b with amounts 1 and 2 build "
    // a(1) b(2)", and the trim leaves "a(1) b(2)".
    size_t start = out.find_first_not_of(' ');
    size_t end = out.find_last_not_of(' ');
    // For a null or empty list start is npos, and substr would throw on it, so that case is
    // decided first. The substr temporary lives to the end of the full expression, long enough for
    // the result to be built.
    return string(start == std::string::npos ? "" : out.substr(start, end - start + 1).c_str());
}

string checkpointDirectory(QVQ_STEP* step) {
    const char* dir = text(step->ckpt_dir);
    const char* file = text(step->ckpt_file);
    // A checkpoint file with an absolute path needs no directory before it. The test for an empty
    // directory also protects the look at the last character below, where a length of 0 would
    // index before the text.
    if (*dir == '\0' || *file == '/') return string("");
    string out(dir);
    // The result ends in a slash so that the caller can print the file name right behind it:
    // "/ckpt" and "/ckpt/" both give "/ckpt/".
    if (dir[strlen(dir) - 1] != '/') out += "/";
    return out;
}

string stepTypeText(QVQ_STEP* step) {
    // mpich_job matters only for PARALLEL steps. A mode outside these three gives an empty text,
    // to which the interactive suffix can still be added.
    std::string type = step->step_mode == Step::SERIAL     ? "Serial"
                       : step->step_mode == Step::PARALLEL ? (step->mpich_job ? "MPICH Parallel" : "General Parallel")
                       : step->step_mode == Step::PVM      ? "PVM3"
                                                           : "";
    if (step->flags & QVQS_INTERACTIVE) type += " (Interactive)";
    return string(type.c_str());
}

const char* nodeUsageText(int flags) {
    // The slice flag is tested first and wins when both flags are set.
    if (flags & QVQS_SLICE_NOT_SHARED) return "slice_not_shared";
    if (flags & QVQS_NOT_SHARED) return "not_shared";
    return "shared";
}

void limitLines(QVQ_LIMITS* l) {
    // The three helpers differ only in their formatter. When the step has no limits they print the
    // label with an empty value, so the listing keeps the same lines for every step.
    auto time = [l](int number, const char* format, long long value) {
        line(number, format, l != nullptr ? FormatTimeLimit(value) : string(""));
    };
    auto bytes = [l](int number, const char* format, long long value) {
        line(number, format, l != nullptr ? FormatByteLimit(value) : string(""));
    };
    auto units = [l](int number, const char* format, long long value) {
        line(number, format, l != nullptr ? FormatUnitLimit(value) : string(""));
    };
    // The arguments below read the fields before a helper can test l, so a null l needs a zeroed
    // structure to read from. Those zeros are not printed, since the helpers look at l itself.
    QVQ_LIMITS none = {};
    const QVQ_LIMITS& v = l != nullptr ? *l : none;
    time(431, "    Ckpt Hard Limit: %1$s\n", v.ckpt_time_hard_limit);
    time(433, "    Ckpt Soft Limit: %1$s\n", v.ckpt_time_soft_limit);
    time(53, "     Cpu Hard Limit: %1$s\n", v.cpu_hard_limit);
    time(55, "     Cpu Soft Limit: %1$s\n", v.cpu_soft_limit);
    bytes(57, "    Data Hard Limit: %1$s\n", v.data_hard_limit);
    bytes(59, "    Data Soft Limit: %1$s\n", v.data_soft_limit);
    bytes(782, "      As Hard Limit: %1$s\n", v.as_hard_limit);
    bytes(783, "      As Soft Limit: %1$s\n", v.as_soft_limit);
    units(784, "   Nproc Hard Limit: %1$s\n", v.nproc_hard_limit);
    units(785, "   Nproc Soft Limit: %1$s\n", v.nproc_soft_limit);
    bytes(786, " Memlock Hard Limit: %1$s\n", v.memlock_hard_limit);
    bytes(787, " Memlock Soft Limit: %1$s\n", v.memlock_soft_limit);
    units(788, "   Locks Hard Limit: %1$s\n", v.locks_hard_limit);
    units(789, "   Locks Soft Limit: %1$s\n", v.locks_soft_limit);
    units(790, "  Nofile Hard Limit: %1$s\n", v.nofile_hard_limit);
    units(791, "  Nofile Soft Limit: %1$s\n", v.nofile_soft_limit);
    bytes(61, "    Core Hard Limit: %1$s\n", v.core_hard_limit);
    bytes(63, "    Core Soft Limit: %1$s\n", v.core_soft_limit);
    bytes(65, "    File Hard Limit: %1$s\n", v.file_hard_limit);
    bytes(67, "    File Soft Limit: %1$s\n", v.file_soft_limit);
    bytes(69, "   Stack Hard Limit: %1$s\n", v.stack_hard_limit);
    bytes(71, "   Stack Soft Limit: %1$s\n", v.stack_soft_limit);
    bytes(73, "     Rss Hard Limit: %1$s\n", v.rss_hard_limit);
    bytes(75, "     Rss Soft Limit: %1$s\n", v.rss_soft_limit);
    time(77, "Step Cpu Hard Limit: %1$s\n", v.hard_cpu_step_limit);
    time(79, "Step Cpu Soft Limit: %1$s\n", v.soft_cpu_step_limit);
    time(81, "Wall Clk Hard Limit: %1$s\n", v.hard_wall_clock_limit);
    time(83, "Wall Clk Soft Limit: %1$s\n", v.soft_wall_clock_limit);
}

void separator() {
    dprintfx(USER_MESSAGE, 14, 368,
             "--------------------------------------------------------------------------------\n");
}

// Node lines 1 to 4; PVM hosts show -1 instead of a CPU list.
void nodeHeading(QVQ_STEP* step, QVQ_NODE* node, bool blocking, bool pvm) {
    dprintfx(USER_MESSAGE, 14, 129, "Node\n");
    dprintfx(USER_MESSAGE, 14, 130, "----\n");
    dprintfx(USER_MESSAGE, 16, 6, "%1$s\n", "");
    line(131, "   Name            : %1$s\n", node->name);
    line(132, "   Requirements    : %1$s\n", node->requirements);
    line(133, "   Preferences     : %1$s\n", node->preferences);
    // max_instances is shown in both cases, but under blocking it is labelled as the total number
    // of tasks and min_instances is left out.
    if (blocking) {
        line(365, "   Blocking        : %1$s\n", step->blocking);
        numberLine(366, "   Total Tasks     : %1$d\n", node->max_instances);
    } else {
        numberLine(134, "   Node minimum    : %1$d\n", node->min_instances);
        numberLine(135, "   Node maximum    : %1$d\n", node->max_instances);
    }
    numberLine(136, "   Node actual     : %1$d\n", node->machine_count);
    // Without a machine array the label is still printed, with no host behind it.
    if (node->machine == nullptr) {
        dprintfx(USER_MESSAGE, 14, 139, "   Allocated Hosts :\n");
        return;
    }
    for (int m = 0; m < node->machine_count && node->machine[m] != nullptr; m++) {
        QVQ_MACH* machine = node->machine[m];
        // Stays empty when the machine has no task_cpu list, so the host line then ends in its
        // colon.
        string cpu("");
        if (pvm)
            cpu = string("-1");
        else if (machine->task_cpu != nullptr)
            FormatCpuList(machine->task_cpu, machine->task_cpu_count, cpu);
        // The first host shares its line with the label and the others continue with a plus sign.
        // The middle field is passed empty, so host h with CPU text c reads h::c.
        if (m == 0)
            dprintfx(USER_MESSAGE, 14, 137, "   Allocated Hosts : %1$s:%2$s:%3$s\n", text(machine->name), "",
                     cpu.c_str());
        else
            dprintfx(USER_MESSAGE, 14, 138, "                   + %1$s:%2$s:%3$s\n", text(machine->name), "",
                     cpu.c_str());
    }
}

void taskLines(QVQ_STEP* step, QVQ_TASK* task) {
    NewLine();
    // Only the master task shows its executable and arguments; the instance lines below are common
    // to both kinds.
    bool master = task->parallel_type == Task::MASTER;
    if (master) {
        dprintfx(USER_MESSAGE, 14, 310, "   Master Task\n");
        dprintfx(USER_MESSAGE, 14, 311, "   -----------\n");
        NewLine();
        line(143, "      Executable   : %1$s\n", task->executable);
        line(144, "      Exec Args    : %1$s\n", task->exec_args);
    } else {
        dprintfx(USER_MESSAGE, 14, 140, "   Task\n");
        dprintfx(USER_MESSAGE, 14, 141, "   ----\n");
        NewLine();
    }
    line(145, "      Num Task Inst: %1$s\n", string(task->task_inst_count));
    // The instance count has been printed already; without an instance array a single empty
    // instance line follows it.
    if (task->task_inst == nullptr) {
        line(146, "      Task Instance: %1$s\n", "");
        return;
    }
    // On a stasisnet job each instance line of the master task ends in a comma, the last one
    // included.
    const char* after = master && step->stasisnet_job ? "," : "";
    for (int i = 0; i < task->task_inst_count && task->task_inst[i] != nullptr; i++) {
        string value(FormatTaskInstance(task->task_inst[i]));
        value += after;
        line(146, "      Task Instance: %1$s\n", value);
    }
}

void nodeSections(QVQ_STEP* step, bool running) {
    // The whole part, separators included, is left out for a step that is not running or has no
    // nodes.
    if (step->node_count == 0 || !running || step->node == nullptr) return;
    // A null blocking text and "UNSPECIFIED" both mean no blocking, and nodeHeading then shows the
    // node minimum and maximum.
    bool blocking = step->blocking != nullptr && strcmp(step->blocking, "UNSPECIFIED") != 0;
    bool pvm = step->step_mode == Step::PVM;
    // Without a Step object the flag cannot be read, and the step is treated as not scaling
    // across.
    bool scaleAcross = step->step_obj != nullptr &&
                       (step->step_obj->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0;
    separator();
    for (int n = 0; n < step->node_count && step->node[n] != nullptr; n++) {
        QVQ_NODE* node = step->node[n];
        nodeHeading(step, node, blocking, pvm);
        // PVM and scale-across steps show the node headings and hosts but no tasks.
        if (pvm || scaleAcross || node->task == nullptr) continue;
        for (int t = 0; t < node->task_count && node->task[t] != nullptr; t++) taskLines(step, node->task[t]);
    }
    if (pvm) return;
    separator();
    // The fan-out goes into the shared hic_fan_out before the tree is drawn. The tree needs a
    // positive fan-out and at least one machine in step_all_machines.
    hic_fan_out = step->fan_out;
    if (hic_fan_out > 0 && !step_all_machines.empty()) DisplayStepHTreePreorder(0, 0, 1, nullptr);
    // The list outlives this call, so it is emptied after use; otherwise the tree of a later step
    // would include these machines.
    step_all_machines.clear();
}

}  // namespace

// The unnamed arguments are ignored: everything comes from the step, its p_job and its step_obj.
// The job record must therefore still exist, and a step without one prints nothing.
void DisplayStepLong(int, QVQ_STEP* step, int, Job*) {
    if (step == nullptr || step->p_job == nullptr) return;
    QVQ_JOB* job = step->p_job;
    Step* object = step->step_obj;
    int running = 0, idle = 0;
    // Besides the status text this call sets running, which later decides whether the allocated
    // host and the node sections are shown.
    const char* status = GetStepStatus(step->status, step->flags, 1, &running, &idle, step->psid);
    std::string statusText = text(status);
    QVQ_TASK* first = firstTask(step);
    bool serial = step->step_mode == Step::SERIAL;

    dprintfx(PLAIN_MESSAGE, "=============== Job Step %1$s.%2$d.%3$d@%4$s ===============\n", text(step->id.from_host),
             step->id.cluster, step->id.proc, text(job->schedd_host));
    dprintfx(PLAIN_MESSAGE, "        Job Step Id: %1$s.%2$d.%3$d@%4$s\n", text(step->id.from_host), step->id.cluster,
             step->id.proc, text(job->schedd_host));
    line(11, "           Job Name: %1$s\n", job->name);
    line(12, "          Step Name: %1$s\n", step->name);
    numberLine(13, "  Structure Version: %1$d\n", job->version);
    line(14, "              Owner: %1$s\n", job->uname);
    line(15, "         Queue Date: %1$s\n", timeText(job->q_date));
    line(16, "             Status: %1$s\n", statusText.c_str());
    line(839, "   Eligibility Time: %1$s\n", timeText(step->eligible_time));
    line(17, "      Dispatch Time: %1$s\n", timeText(step->dispatch_time));
    // A data staging step has its script as the executable of its first task, so the line needs
    // that task as well as one of the two flags.
    if ((step->flags & (QVQS_STAGE_IN_STEP | QVQS_STAGE_OUT_STEP)) && first != nullptr)
        line(810, "Data Staging Script: %1$s\n", first->executable);
    // The label is printed in any state; the date is filled in only for the ended states that
    // showsCompletionDate accepts.
    line(19, "    Completion Date: %1$s\n",
         showsCompletionDate(step->status) ? timeText(step->completion_date) : string(""));
    line(20, "    Completion Code: %1$s\n",
         showsCompletionCode(step->status) ? string(step->completion_code) : string(""));
    line(26, "      Notifications: %1$s\n", notificationText(step->notification));
    // image_size is scaled by 1024 to give the formatter bytes: 300 becomes 307200.
    line(28, " Virtual Image Size: %1$s\n", AbbreviatedByteFormat2(step->image_size * 1024));
    // 1 shows Y and 2 shows M; any other value shows N.
    line(604, "         Large Page: %1$s\n", step->large_page == 1 ? "Y" : step->large_page == 2 ? "M" : "N");
    line(834, "              Trace: %1$s\n", yesNo(step->trace));
    line(753, "         Coschedule: %1$s\n", yesNo(step->coschedule));
    // 0 and 1 are no and yes; any other value reads as_is.
    line(756, "       SMT required: %1$s\n",
         step->smt_required == 0 ? "no" : step->smt_required == 1 ? "yes" : "as_is");
    line(758, "    Stasisnet Job: %1$s\n", yesNo(step->stasisnet_job));
    if (step->stasisnet_job) numberLine(759, "  Stasisnet JobID: %1$d\n", step->stasisnet_jobID);
    line(434, "     Checkpointable: %1$s\n",
         step->checkpoint == CHECKPOINT_YES ? "yes" : step->checkpoint == CHECKPOINT_INTERVAL ? "interval" : "no");
    string directory = checkpointDirectory(step);
    // directory is empty or ends in a slash, so the file name can follow it directly. Stasisnet
    // jobs get a different label for the same two texts.
    if (step->stasisnet_job)
        dprintfx(USER_MESSAGE, 14, 757, "  Checkpoint SubDir: %1$s%2$s\n", directory.c_str(), text(step->ckpt_file));
    else
        dprintfx(USER_MESSAGE, 14, 428, "    Checkpoint File: %1$s%2$s\n", directory.c_str(), text(step->ckpt_file));
    line(684, "   Ckpt Execute Dir: %1$s\n", step->ckpt_execute_dir);
    line(519, "  Restart From Ckpt: %1$s\n", yesNo(step->restart_from_checkpoint));
    line(429, " Restart Same Nodes: %1$s\n", yesNo(step->restart_on_same_nodes));
    line(30, "            Restart: %1$s\n", yesNo(step->restart));
    line(629, "        Preemptable: %1$s\n", yesNo(step->preemptable));
    numberLine(630, " Preempt Wait Count: %1$d\n", step->preempt_wait_count);
    line(31, "     Hold Job Until: %1$s\n", timeText(step->start_date));
    line(714, "               RSet: %1$s\n", step->rset);
    line(715, "Mcm Affinity Option: %1$s\n", step->mcm_affinity_options);
    line(792, "      Task Affinity: %1$s\n", step->task_affinity);
    numberLine(793, "      Cpus Per Core:  %1$d\n", step->cpus_per_core);
    numberLine(800, "   Parallel Threads:  %1$d\n", step->parallel_threads);
    // Only a serial step shows its command here; for a parallel step taskLines prints the
    // executable under the master task.
    if (serial && first != nullptr) {
        line(32, "                Cmd: %1$s\n", first->executable);
        line(33, "               Args: %1$s\n", first->exec_args);
    }
    line(34, "                Env: %1$s\n", "");
    line(35, "                 In: %1$s\n", step->in);
    line(36, "                Out: %1$s\n", step->out);
    line(37, "                Err: %1$s\n", step->err);
    line(38, "Initial Working Dir: %1$s\n", step->iwd);
    line(39, "         Dependency: %1$s\n", step->dependency);
    line(40, "Data Stg Dependency: %1$s\n", step->dstgDependency);
    if (step->task_geometry != nullptr && *step->task_geometry != '\0')
        line(363, "      Task_geometry: %1$s\n", step->task_geometry);
    Task* representative = nullptr;
    Node* firstNode = nullptr;
    // Both pointers stay null without a Step object, and the resource lines then come out with
    // empty values.
    if (object != nullptr) {
        // A parallel step is represented by one of its non-master tasks, whose requirements are
        // the ones shown as its resources; other modes use the master task.
        representative =
            object->parallelMode() == Step::PARALLEL ? object->getAnyNonMasterTask() : object->masterTask();
        firstNode = object->nodes().first();
    }
    // The three lines show three levels in turn: the chosen task, the first node and the step as a
    // whole.
    line(364, "          Resources: %1$s\n", resourceText(representative ? &representative->resourceReqs() : nullptr));
    line(780, "     Node Resources: %1$s\n", resourceText(firstNode ? &firstNode->resourceReqs() : nullptr));
    line(840, "     Step Resources: %1$s\n", resourceText(object ? &object->resourceReqs() : nullptr));
    bool nodeList = step->node != nullptr && step->node[0] != nullptr;
    // nodeSections is not used for serial steps, so the requirements and preferences of their
    // first node are shown here.
    if (serial && nodeList) {
        line(41, "       Requirements: %1$s\n", step->node[0]->requirements);
        line(42, "        Preferences: %1$s\n", step->node[0]->preferences);
    }
    line(43, "          Step Type: %1$s\n", stepTypeText(step));
    if (serial) {
        line(44, "     Min Processors: %1$s\n", "");
        line(45, "     Max Processors: %1$s\n", "");
        // The host is named only while the step counts as running and has a first machine;
        // otherwise the value is empty.
        bool placed = running && step->machine != nullptr && step->machine[0] != nullptr;
        line(46, "     Allocated Host: %1$s\n", placed ? step->machine[0]->name : "");
    }
    line(344, "         Node Usage: %1$s\n", nodeUsageText(step->flags));
    line(47, "    Submitting Host: %1$s\n", job->submit_host);
    line(658, "        Schedd Host: %1$s\n", job->schedd_host);
    line(672, "      Job Queue Key: %1$s\n", "");
    line(48, "        Notify User: %1$s\n", step->notify_user);
    line(49, "              Shell: %1$s\n", step->shell);
    line(50, "  Quiverstack Group: %1$s\n", step->group_name);
    line(51, "              Class: %1$s\n", step->jobclass);
    limitLines(step->limits);
    line(84, "            Comment: %1$s\n", step->comment);
    line(85, "            Account: %1$s\n", step->account);
    line(86, "         Unix Group: %1$s\n", job->gname);
    line(623, "      Bulk Transfer: %1$s\n", step->bulkxfer >= 1 ? "Yes" : "No");
    line(209, "Adapter Requirement: %1$s\n", FormatAdapterReqList(step->adapter_req, step->adapter_req_count));
    // The totals come from the Step object's accounting by resource name, and are 0 when there is
    // no object.
    auto total = [object](const char* name) {
        return object != nullptr ? object->accountingTotalConsumableUsed(string(name)) : 0LL;
    };
    // numberLine formats an int, so the 64-bit total is narrowed before it is passed.
    numberLine(419, "          Step Cpus: %1$d\n", i64toi32(total("ConsumableCpus")));
    line(502, "Step Virtual Memory: %1$s\n", AbbreviatedByteFormat3(total("ConsumableVirtualMemory")));
    line(503, "   Step Real Memory: %1$s\n", AbbreviatedByteFormat3(total("ConsumableMemory")));
    line(807, "Step Large Page Mem: %1$s\n", AbbreviatedByteFormat3(total("ConsumableLargePageMemory")));
    // Only the value "island" is expanded, using the two island counts. Any other requirement is
    // shown as it stands, and a null one as an empty text.
    string topology = step->topology_require != nullptr && strcmp(step->topology_require, "island") == 0
                          ? formatIslandTopology(step->island_count[0], step->island_count[1])
                          : string(text(step->topology_require));
    line(838, "Topology Requirement: %1$s\n", topology);
    string usages;
    // usages stays empty without a Step object, and the label is printed all the same.
    if (object != nullptr) FormatNetworkUsage(object, usages);
    line(831, "     Network Usages: %1$s\n", usages);
    dprintfx(PLAIN_MESSAGE, "       Scheduler ID: %s\n", text(job->scheduler_id));
    line(222, "    Monitor Program: %1$s\n", step->tracker);
    if (step->energy_on == 1) display_step_etag_info(step);
    // Comes last so that the node and task blocks follow all the single-line values; nodeSections
    // itself drops steps that are not running.
    if (step->step_mode == Step::PARALLEL || step->step_mode == Step::PVM) nodeSections(step, running != 0);
}

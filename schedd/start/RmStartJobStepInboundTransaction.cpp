#include "RmStartJobStepInboundTransaction.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "job/RmStartJobStepParms.h"
#include "job/CpuUsage.h"
#include "job/Job.h"
#include "job/QvNetworkUsage.h"
#include "job/Node.h"
#include "util/BitVector.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {

enum { REFUSED = -1, NOT_FOUND = -2, NOT_IDLE = -3, FENCED = -5 };

// Whoever starts a step sends its owner's job and credential to machines
// of his choosing: only a daemon or an administrator may.
bool mayStartSteps(QvStream& stream) {
    return SecurityUsers::isDaemon(stream) || QvNetProcess::verify_sec_admin(stream);
}

}  // namespace

void RmStartJobStepInboundTransaction::do_command() {
    const char* label = "void RmStartJobStepInboundTransaction::do_command()";
    QvStream& s = *stream;
    dprintfx(D_FULLDEBUG, "Got start Job Step command\n");
    RmStartJobStepParms* parms = new RmStartJobStepParms();
    parms->get_ref(label);
    s.decode();
    Element* into = parms;
    if (!Element::route_decode(s, into) || into != parms || !parms->verify_content()) {
        dprintfx(D_ALWAYS, "Could not receive start job step parms, errno=%d.\n", errno);
        status = 0;
    } else {
        int refused = 0;
        int ack = REFUSED;
        if (!mayStartSteps(s)) {
            dprintfx(D_ALWAYS, "JOB_START: Step %s: only an administrator or a daemon may start a step.\n",
                     peerText(parms->step_id).c_str());
            refused = 1;
        } else {
            QvMachine* me = WmDaemon::theWmDaemon->ownMachine();
            if (me != nullptr && me->get_schedd_fenced()) {
                dprintfx(D_ALWAYS, "JOB_START: Could not start the job, the schedd is currently fenced.\n");
                ack = FENCED;
                refused = 1;
            } else {
                bool started = false;
                ack = start(*parms, started);
                refused = !started;
            }
        }
        if (!(status = send_ack(ack))) {
            if (refused)
                dprintfx(D_ALWAYS, "Could not send ack after receiving start job step parms, errno=%d.\n", errno);
            else
                dprintfx(D_ALWAYS, "Could not send ack after receiving registration data, errno=%d.\n", errno);
        }
    }
    parms->freeResource();
    parms->rel_ref(label);
}

int RmStartJobStepInboundTransaction::start(RmStartJobStepParms& parms, bool& started) {
    const char* label = "RmStartJobStepCommand->findStep";
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    dprintfx(D_COMMAND | D_ALWAYS, "@@@ RmStartJobStep: Step id %s received from Resource Manager Api Process.\n",
             peerText(parms.step_id).c_str());
    ScheddStep* ss = daemon->findStep(parms.step_id, label);
    if (ss != nullptr) ss->Lock(label);
    int result;
    if (ss == nullptr || ss->step == nullptr) {
        dprintfx(D_ALWAYS, "JOB_START:  Step %s cannot be found in Schedd.\n", peerText(parms.step_id).c_str());
        result = NOT_FOUND;
    } else if (ss->step->state() != Step::STATE_IDLE) {
        dprintfx(D_ALWAYS, "Resource Manager JOB_START:  Step  %s whose state is %s  cannot be started.\n",
                 parms.step_id.c_str(), ss->step->stateName());
        result = NOT_IDLE;
    } else if (!checkAssignment(ss->step, parms) || !assign_resources(ss->step, &parms)) {
        dprintfx(D_ALWAYS, "JOB_START: Step %s not started: its assignment does not fit; it stays idle.\n",
                 parms.step_id.c_str());
        result = REFUSED;
    } else {
        ss->step->dispatchTime(time(nullptr));
        ss->step->rmStartFlag(parms.flag);
        started = true;
        result = daemon->initiateStepStart(ss, ss->step);
    }
    if (ss != nullptr) {
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    return result;
}

int RmStartJobStepInboundTransaction::checkAssignment(WmStep* step, const RmStartJobStepParms& parms) {
    const qvr_job_step_resouce* r = parms.stepResource();
    if (r == nullptr) return 0;
    const char* sid = step->id().c_str();
    int mode = step->parallelMode();
    if ((mode == Step::SERIAL || mode == Step::HALVEX) && r->machine_count < 1) {
        dprintfx(D_ALWAYS, "JOB_START: Step %s: the assignment names no machine.\n", sid);
        return 0;
    }
    bool parallel = mode == Step::PARALLEL || mode == Step::MPICH;
    // A name the cluster does not know would be filed as a new machine and
    // sent the job: only machines already filed are taken.
    for (int m = 0; m < r->machine_count; m++) {
        const qvr_machine_data& entry = r->machine_list[m];
        if (Machine::find_machine(entry.machine_name) == nullptr) {
            dprintfx(D_ALWAYS, "JOB_START: Step %s: machine %s is not one of the cluster's.\n", sid,
                     peerText(entry.machine_name).c_str());
            return 0;
        }
        if (!parallel) continue;
        // Each task becomes an instance: a count without a list must not
        // make the daemon allocate without bound.
        if (entry.task_list == nullptr && entry.task_count > QvCpuSetCoding::MAX_CPUS) {
            dprintfx(D_ALWAYS, "JOB_START: Step %s: %d tasks on machine %s.\n", sid, entry.task_count,
                     entry.machine_name);
            return 0;
        }
        for (int before = 0; before < m; before++)
            if (strcmp(r->machine_list[before].machine_name, entry.machine_name) == 0) {
                dprintfx(D_ALWAYS, "JOB_START: Step %s: machine %s is given twice.\n", sid, entry.machine_name);
                return 0;
            }
    }
    return 1;
}

namespace {

// One CpuUsage of the processors of `task`, null when it names none.
CpuUsage* cpuUsageOf(const qvr_task_data& task) {
    if (task.cpu_count <= 0 || task.cpu_list == nullptr) return nullptr;
    int highest = 0;
    for (int c = 0; c < task.cpu_count; c++)
        if (task.cpu_list[c] > highest) highest = task.cpu_list[c];
    BitVector bits(highest + 1);
    for (int c = 0; c < task.cpu_count; c++) bits.set(task.cpu_list[c]);
    return new CpuUsage(bits);
}

// The usage record of `machine` on `node`, the machine added first.
NodeMachineUsage* placeOn(Node* node, QvMachine* machine) {
    UiLink<QvMachine>* cursor = nullptr;
    node->addMachine(machine, cursor);
    return node->machineUsage(cursor);
}

// The CPU usages of an entry's tasks, one per task, each of that task's
// processors alone; null for a task that names none.
std::vector<CpuUsage*> cpuUsagesOf(const qvr_machine_data& entry) {
    std::vector<CpuUsage*> list;
    for (int t = 0; entry.task_list != nullptr && t < entry.task_count; t++)
        list.push_back(cpuUsageOf(entry.task_list[t]));
    return list;
}

// Gives `usage` the list; the usage takes its own references.
void giveCpuUsages(NodeMachineUsage* usage, const std::vector<CpuUsage*>& list) {
    for (CpuUsage* c : list)
        if (c != nullptr) c->get_ref("giveCpuUsages");
    if (usage != nullptr) usage->cpuUsages(list);
    for (CpuUsage* c : list)
        if (c != nullptr) c->rel_ref("giveCpuUsages");
}

void assignSerial(WmStep* step, const qvr_job_step_resouce& r) {
    // The new node copies the first one the step had, kept in the saved list.
    Node* model = step->savedNodes().first();
    Task* model_task = model != nullptr ? model->tasks().first() : nullptr;
    step->nodes().clearList();
    step->expandStep(1, 1, model, model_task, nullptr);
    Node* node = step->nodes().last();
    node->tasks().first()->taskType(Task::MASTER);
    const qvr_machine_data& entry = r.machine_list[0];
    NodeMachineUsage* usage = placeOn(node, dynamic_cast<QvMachine*>(Machine::find_machine(entry.machine_name)));
    if (entry.task_list != nullptr && entry.task_count > 0) {
        std::vector<CpuUsage*> first = {cpuUsageOf(entry.task_list[0])};
        if (first[0] != nullptr) giveCpuUsages(usage, first);
    }
    if (usage != nullptr) usage->count(1);
    step->refreshMachineList();
}

// The node of the step whose non-master task runs `tasks` per node, null
// when none has.
Node* nodeFor(WmStep* step, int tasks) {
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc)) {
        Task* task = node->getAnyNonMasterTask();
        if (task != nullptr && task->numTasks() == tasks) return node;
    }
    return nullptr;
}

// A master task for `node`, made after the step's `master` (its count and
// resource requirements; its variables become the node's).
void addMasterTask(WmStep* step, Node* node, Task* master) {
    Task* task = new Task(step->taskCounter());
    task->taskType(Task::MASTER);
    task->numTasks(master->numTasks());
    task->resourceReqs().add(master->resourceReqs());
    node->taskVars(master->taskVars());
    node->addTask(task);
}

// The usage of the `index`th network entry, its mode and type mapped to the
// step's subsystem and network type.
QvNetworkUsage* networkUsageOf(const qvr_network_usage& entry, int index) {
    QvNetworkUsage* usage = new QvNetworkUsage();
    usage->networkId((long long)entry.network_id);
    usage->subsystem(entry.mode == QVR_US_MODE ? QvNetworkUsage::US : QvNetworkUsage::IP);
    usage->protocol(entry.protocol != nullptr ? entry.protocol : "");
    usage->instances(entry.instances);
    usage->networkType(entry.network_type == QVR_SWITCH_NETWORK      ? QvNetworkUsage::SWITCH_NETWORK
                       : entry.network_type == QVR_MULTILINK_NETWORK ? QvNetworkUsage::MULTILINK_NETWORK
                                                                     : QvNetworkUsage::ETHERNET_NETWORK);
    usage->collectiveGroups(entry.collective_groups);
    usage->immSendBuffers(entry.imm_send_buffers);
    usage->index(index);
    return usage;
}

void assignParallel(WmStep* step, const qvr_job_step_resouce& r) {
    Node* first_node = step->nodes().first();
    Task* first_task = first_node != nullptr ? first_node->tasks().first() : nullptr;
    Task* master = step->masterTask();
    bool node_masters = master != nullptr && step->masterTaskIndicator() == 1 && step->job() != nullptr &&
                        step->job()->step_type != Job::INTERACTIVE;
    // A start that was refused before left no machines on the nodes (the
    // dispatch data went with it): the ids count from the start again.
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node != nullptr; node = step->nodes().next(nc))
        node->assignedInstances(node->machineUsages().size());
    for (int m = 0; m < r.machine_count; m++) {
        const qvr_machine_data& entry = r.machine_list[m];
        QvMachine* machine = dynamic_cast<QvMachine*>(Machine::find_machine(entry.machine_name));
        Node* node = nodeFor(step, entry.task_count);
        if (node == nullptr) {
            step->expandStep(1, entry.task_count, first_node, first_task, nullptr);
            node = step->nodes().last();
            Task* task = node->tasks().first();
            if (task->taskType() == Task::MASTER) task->taskType(Task::PARALLEL);
            if (node_masters) addMasterTask(step, node, master);
        }
        Task* task = node->getAnyNonMasterTask();
        if (entry.task_list != nullptr) {
            // This machine's ids follow those of the machines placed before.
            int from = node->assignedInstances() * entry.task_count;
            Vector<int>& ids = task->taskIds();
            while (ids.size() < from + entry.task_count) ids.insert(0);
            for (int t = 0; t < entry.task_count; t++) ids[from + t] = entry.task_list[t].task_id;
        }
        node->assignedInstances(node->assignedInstances() + 1);
        NodeMachineUsage* usage = placeOn(node, machine);
        if (entry.task_list != nullptr) giveCpuUsages(usage, cpuUsagesOf(entry));
        if (usage != nullptr) usage->count(entry.task_count);
    }
    for (int n = 0; n < r.network_usage_count; n++) {
        step->addNetworkUsage(networkUsageOf(r.network_usage_list[n], n));
    }
    step->refreshMachineList();
}

}  // namespace

int RmStartJobStepInboundTransaction::assign_resources(WmStep* step, RmStartJobStepParms* parms) {
    const qvr_job_step_resouce* r = parms->stepResource();
    int mode = step->parallelMode();
    step->saveNodes();
    if (mode == Step::SERIAL || mode == Step::HALVEX)
        assignSerial(step, *r);
    else if (mode == Step::PARALLEL || mode == Step::MPICH)
        assignParallel(step, *r);
    step->addTaskInstances();
    return 1;
}

/*
 * Builds a job from a plain description with the library's own classes, codes it into 32-bit words
 * and stores those as big-endian bytes. The job is completed first, with its credential and, if
 * asked for, a step with nodes, machine states and task instances, because coding takes it as it
 * stands. Reading only regroups the bytes into words and does not rebuild a job.
 */
#include "StarterJobFile.h"

#include <fstream>
#include <iterator>

#include "ObjectWords.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "sdo/Element.h"

namespace qvharness {

namespace {
// Spreads the instances over at most two tasks, each made when its first instance turns up, so the
// list decides their order in the node. Ids 0, -1, 1 give the parallel task with 0 and 1, then the
// master with -1.
void addInstances(Node& node, const StarterJob& spec) {
    const std::vector<std::pair<int, std::string>>& instances = spec.instances;
    Task* master = nullptr;
    Task* parallel = nullptr;
    for (const auto& one : instances) {
        // A reference to the pointer, so the task made below is stored in master or parallel and
        // found again by later entries.
        Task*& task = one.first == -1 ? master : parallel;
        if (task == nullptr) {
            task = new Task();
            task->taskType(one.first == -1 ? Task::MASTER : Task::PARALLEL);
            if (one.first == -1) {
                TaskVars* vars = new TaskVars();
                vars->executable(spec.master_executable.c_str());
                vars->execArgs(spec.master_args.c_str());
                task->taskVars(vars);
            }
            node.addTask(task);
        }
        TaskInstance* instance = new TaskInstance(one.first);
        instance->machineName(one.second.c_str());
        task->addTaskInstance(instance);
    }
}
}  // namespace

bool writeStarterJob(const std::string& path, const StarterJob& spec) {
    Job job;
    job.id(spec.id.c_str());
    job.number(spec.number);
    // The job's reference is its only one: it goes with the job.
    Credential* credential = new Credential();
    credential->userName(spec.user.c_str());
    credential->uid(spec.uid);
    credential->gid(spec.gid);
    job.credential(*credential);
    job.step_type = spec.step_type;
    job.host(spec.schedd_host.c_str());
    if (spec.with_step) {
        Step* step = new Step();
        step->id(spec.step_id.c_str());
        step->number(spec.step_number);
        step->insert(QV_VarStepParallelMode, Element::allocate_int(spec.mode));
        step->networkCount(spec.networks);
        step->flags(spec.step_flags);
        step->stepVars()->flags(spec.flags);
        step->stepVars()->checkpoint(spec.checkpoint);
        for (const std::string& entry : spec.environment)
            step->stepVars()->environment().insert(string(entry.c_str()));
        step->stepVars()->hxBlock(spec.hx_block.c_str());
        step->stepVars()->initialDir(spec.iwd.c_str());
        step->stepVars()->input(spec.input.c_str());
        step->stepVars()->output(spec.output.c_str());
        step->stepVars()->error(spec.error.c_str());
        step->stepVars()->ckptDir(spec.ckpt_dir.c_str());
        step->stepVars()->ckptFile(spec.ckpt_file.c_str());
        step->stepVars()->blockingUnlimited(spec.blocking);
        for (int i = 0; i < spec.nodes; i++) step->addNode(new Node());
        for (const auto& machine : spec.machine_states) {
            // Null covers both a failed lookup and a machine of another class; the file has not
            // been opened yet.
            QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(machine.first.c_str()));
            if (m == nullptr) return false;
            // The cursor ties the two calls together: the insert gets it first, then the attribute
            // lookup uses it to reach the status of the same entry.
            MachineStatusSet::cursor_t c = nullptr;
            step->machineStatus().insert_last(*m, c);
            Status* status = step->machineStatus().attribute(*m, c);
            if (status != nullptr) status->state((Status::state_code)machine.second);
        }
        // Instances go to the first node only, and are ignored when the step has no nodes.
        if (!spec.instances.empty() && spec.nodes > 0) addInstances(*step->nodes().first(), spec);
        job.addStep(step);
    }
    Element* element = &job;
    std::vector<unsigned> words =
        objectWords(QV_PROTOCOL_VERSION, 0, [&](QvStream& stream) { return stream.route(element) != 0; });
    // Returning before the file is opened leaves an earlier file at this path as it was.
    if (words.empty()) return false;
    std::string bytes;
    // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04 whatever the host's byte
    // order.
    for (unsigned w : words)
        for (int j = 0; j < 4; j++) bytes.push_back((char)(w >> (24 - 8 * j)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open or write leaves the stream in a failed state, so this one test reports either.
    return (bool)out.flush();
}

std::vector<unsigned> readStarterJobWords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned> words;
    // A length that is no multiple of four rejects the whole file; no partial words are returned.
    if (bytes.size() % 4 != 0) return words;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        unsigned w = 0;
        // Without the cast, a byte such as 0x80 could be sign-extended where char is signed and
        // overwrite the higher bytes.
        for (int j = 0; j < 4; j++) w = w << 8 | (unsigned char)bytes[i + j];
        words.push_back(w);
    }
    return words;
}

}  // namespace qvharness

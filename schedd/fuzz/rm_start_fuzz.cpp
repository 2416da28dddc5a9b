// Decodes arbitrary bytes as an outside scheduler's start parameters, then
// checks the assignment against a fixture step and, when it fits, builds
// it into that step. The first byte chooses the step's mode (serial,
// parallel, MPICH, HALVEX), whether it has a four-task node and whether it
// is a batch step whose every node has a master task (one with resource
// requirements in that node); the rest is the body of one record. Whatever the bytes, nothing may crash, leak or
// allocate beyond what the record carried.
#include "RmStartJobStepInboundTransaction.h"
#include "WmStep.h"
#include "job/Job.h"
#include "job/RmStartJobStepParms.h"
#include "support/FuzzRecord.h"
#include "util/Printer.h"

namespace {

const int modes[] = {Step::SERIAL, Step::PARALLEL, Step::MPICH, Step::HALVEX};

// The step of a batch job (the job outlives the step; the caller releases
// both).
WmStep* fixtureStep(Job* job, int mode, bool with_node, bool node_masters) {
    WmStep* step = WmStep::createWmStep();
    step->get_ref("fuzz");
    step->id("hosta.1.0");
    step->parallel_mode = mode;
    step->job(job);
    if (with_node) {
        Node* node = Node::allocate();
        Task* task = Task::allocate();
        task->taskType(Task::PARALLEL);
        task->numTasks(4);
        node->addTask(task);
        if (node_masters) {
            Task* master = Task::allocate();
            master->taskType(Task::MASTER);
            master->addResourceReq("ConsumableCpus", 1);
            node->addTask(master);
            step->masterTaskIndicator(1);
        }
        step->addNode(node);
    }
    return step;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    // The cluster's machines an assignment may name.
    Machine::get_machine("hosta");
    Machine::get_machine("hostb");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    FuzzRecord record(data + 1, size - 1);
    RmStartJobStepParms* parms = new RmStartJobStepParms();
    parms->get_ref("fuzz");
    {
        QvStream in(record.data(), XDR_DECODE);
        in.peerVersion(230);
        Element* into = parms;
        if (Element::route_decode(in, into) && parms->verify_content()) {
            Job* job = Job::allocate();
            job->get_ref("fuzz");
            job->step_type = Job::BATCH;
            WmStep* step = fixtureStep(job, modes[data[0] % 4], (data[0] & 4) != 0, (data[0] & 8) != 0);
            if (RmStartJobStepInboundTransaction::checkAssignment(step, *parms))
                RmStartJobStepInboundTransaction::assign_resources(step, parms);
            step->rel_ref("fuzz");
            job->rel_ref("fuzz");
        }
    }
    parms->freeResource();
    parms->rel_ref("fuzz");
    return 0;
}

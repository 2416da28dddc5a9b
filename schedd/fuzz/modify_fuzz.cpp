// Decodes arbitrary bytes as a job modification's parameters and applies
// every operation to a fixture step: a parallel step (or, by the first
// byte, a serial data-staging one) with a master task and a parallel task
// that need processors and a node that needs a license. The fixture has no
// machines, so no wall-clock change is sent anywhere. Whatever the bytes,
// nothing may crash, leak or allocate beyond what the record carried.
#include "JobModifyInboundTransaction.h"
#include "ScheddStep.h"
#include "WmStep.h"
#include "job/QvModifyParms.h"
#include "support/FuzzRecord.h"
#include "util/Printer.h"

namespace {

WmStep* fixtureStep(bool staging) {
    WmStep* step = WmStep::createWmStep();
    step->get_ref("fuzz");
    step->id("hosta.1.0");
    step->parallel_mode = staging ? Step::SERIAL : Step::PARALLEL;
    if (staging) step->stepVars()->flags(StepVars::STEPVARS_FLAG_STAGE_IN_STEP);
    Node* node = Node::allocate();
    node->resourceReqs().add("License", 1);
    Task* task = Task::allocate();
    task->taskType(Task::PARALLEL);
    task->numTasks(4);
    task->addResourceReq("ConsumableCpus", 8);
    node->addTask(task);
    Task* master = Task::allocate();
    master->taskType(Task::MASTER);
    master->addResourceReq("ConsumableMemory", 1 << 20);
    node->addTask(master);
    step->addNode(node);
    return step;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    FuzzRecord record(data + 1, size - 1);
    QvModifyParms* parms = new QvModifyParms();
    parms->get_ref("fuzz");
    {
        QvStream in(record.data(), XDR_DECODE);
        in.peerVersion(230);
        Element* into = parms;
        if (Element::route_decode(in, into)) {
            WmStep* step = fixtureStep((data[0] & 1) != 0);
            ScheddStep* ss = new ScheddStep(step, nullptr);
            ss->get_stepRef("fuzz");
            JobModifyInboundTransaction::Flags flags;
            ss->Lock("fuzz");
            for (int op = 0; op < parms->operations.size(); op++)
                JobModifyInboundTransaction::applyOperation(ss, parms->operations[op], parms->values.at(op), flags);
            ss->UnLock("fuzz");
            ss->rel_stepRef("fuzz");
            step->rel_ref("fuzz");
        }
    }
    parms->rel_ref("fuzz");
    return 0;
}

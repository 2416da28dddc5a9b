// The resource sets of the step's task instances: made before the tasks
// start when the machine asks for them, freed after a serial step.
#include "JobMgr.h"
#include "Starter.h"
#include "config/Configuration.h"
#include "job/Node.h"
#include "job/RSetReq.h"
#include "job/Step.h"
#include "job/Task.h"
#include "status/StatusMgr.h"
#include "util/Dprintf.h"
#include "util/QvCpuSet.h"

namespace {

// The local machine's RSET_SUPPORT; RSET_NONE when not set or not known.
int localRSetSupport() {
    Starter* starter = Starter::theStarter;
    if (starter == nullptr) return RSetReq::RSET_NONE;
    // The shared pointer is held for the whole lookup, because the stanza pointer below comes out
    // of this configuration.
    std::shared_ptr<const Configuration> config = starter->configuration();
    const Stanza* machine = config ? config->stanza(starter->myHostName().c_str(), StanzaMachine) : nullptr;
    string text = machine != nullptr ? machine->text("RSET_SUPPORT") : string();
    // The match is exact and case-sensitive; any other text falls through to RSET_NONE.
    if (text == "RSET_MCM_AFFINITY") return RSetReq::RSET_MCM_AFFINITY;
    if (text == "RSET_CONSUMABLE_CPUS") return RSetReq::RSET_CONSUMABLE_CPUS;
    if (text == "RSET_USER_DEFINED") return RSetReq::RSET_USER_DEFINED;
    return RSetReq::RSET_NONE;
}

}  // namespace

// Visits each task instance of each node, passing the same names string to all of them, and hands
// the result to the status manager once at the end. An instance whose set cannot be made is logged
// and the walk goes on.
void JobMgr::setupTaskProcessAttrs() {
    dprintfx(D_FULLDEBUG, "inside setup task process attrs.\n");
    if (the_step == nullptr) return;
    int support = localRSetSupport();
    string names;
    ContextList<Node>::cursor_t n = nullptr;
    for (Node* node = the_step->nodes().next(n); node != nullptr; node = the_step->nodes().next(n)) {
        // Each inner list needs a fresh null cursor to start from its first element.
        ContextList<Task>::cursor_t t = nullptr;
        for (Task* task = node->tasks().next(t); task != nullptr; task = node->tasks().next(t)) {
            ContextList<TaskInstance>::cursor_t i = nullptr;
            for (TaskInstance* instance = task->instances().next(i); instance != nullptr;
                 instance = task->instances().next(i))
                if (instance->setupRSet(Starter::step_id, support, names) != 0)
                    dprintfx(D_ALWAYS, "%s Cannot make the resource set of task %d, errno=%d.\n",
                             Starter::step_id.c_str(), instance->id(), errno);
        }
    }
    if (support != RSetReq::RSET_USER_DEFINED) status_mgr->rsetAllocated(names);
}

// Frees the sets named in the status manager's list, but only when free_rsets is set and the step
// is serial.
void JobMgr::cleanupTaskProcessAttrs() {
    if (!status_mgr->free_rsets) return;
    if (the_step == nullptr || the_step->parallelMode() != Step::SERIAL) return;
    string list = status_mgr->rsetList();
    int start = 0;
    while (start < list.length()) {
        // Splits at blanks: for "a b" the first pass frees "a" and moves start to 2, the second
        // finds no blank, frees "b" and ends the loop. A doubled blank gives end equal to start
        // and is skipped.
        int blank = list.find(' ', start);
        int end = blank >= 0 ? blank : list.length();
        if (end > start) QvCpuSet::freeCpuSet(list.substr(start, end - start));
        start = end + 1;
    }
}

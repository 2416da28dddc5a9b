/*
 * Takes one report holding the statuses of several machines of a step and carries it into the
 * step. do_command decodes the step id, dispatch time and status list, judges the report under the
 * shared step lock, reads what is left of the record, acknowledges, and only then takes the full
 * lock to place rolled-up usage and apply the statuses. Machines reported for a step that is not
 * found or has another dispatch are sent a remove order, as are listed machines without a status
 * in the step.
 */
#include "util/NotImplemented.h"
#include "ScheddStep.h"
#include "StatusUpdateInboundTransactions.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/QvStream.h"
#include "job/StepVars.h"
#include "util/Dprintf.h"

namespace {

// Machines count as the same by pointer or, when the objects differ, by name. Two null pointers do
// not match, so an unknown sender is never taken for an empty slot.
bool sameMachine(QvMachine* a, QvMachine* b) {
    return a != nullptr && b != nullptr && (a == b || a->getName() == b->getName());
}

}  // namespace

std::vector<QvMachine*> HierarchicalStatusUpdateInboundTransaction::listedMachines() {
    std::vector<QvMachine*> machines;
    MachineStatusSet::cursor_t cursor = nullptr;
    for (QvMachine* m = statusList.next(cursor); m != nullptr; m = statusList.next(cursor))
        machines.push_back(m);
    return machines;
}

// Returns null both for an empty list and for a first machine without a status; callers must test
// for it.
Status* HierarchicalStatusUpdateInboundTransaction::firstReceived() {
    MachineStatusSet::cursor_t cursor = nullptr;
    QvMachine* m = statusList.next(cursor);
    return m != nullptr ? statusList.attribute(*m, cursor) : nullptr;
}

// Sends one communique to all the named machines. The dispatch time goes with the step id, so the
// order refers to a particular dispatch of the step. It reads nothing from ss, which lets
// do_command call it when no step was found.
void HierarchicalStatusUpdateInboundTransaction::orderRemoval(const std::vector<string>& machines) {
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    dprintfx(D_HIERARCHICAL,
             "%s: Instantiated Hierachical Communique to send RemoveStepCmd for step(%s)\n",
             msg_prefix, sid.c_str());
    for (const string& name : machines) {
        hc->destination(name);
        dprintfx(D_HIERARCHICAL, "%s: Added destination machine %s for step %s. Total destinations %d\n",
                 msg_prefix, name.c_str(), sid.c_str(), hc->destinationCount());
    }
    dprintfx(D_ALWAYS, "%s: Remove order for step %s (dispatched at %s) to %d machines.\n",
             msg_prefix, sid.c_str(), WmStep::timeText(dispatch_time).c_str(), hc->destinationCount());
    WmDaemon::theWmDaemon->sendHierJobCmd(hc, sid, HierarchicalRemoveStepCmd, nullptr, dispatch_time,
                                          1, nullptr);
}

bool HierarchicalStatusUpdateInboundTransaction::levelOneSender() {
    WmStep* ws = ss->step;
    int count = ws->fanOut();
    // Index 0 is left out of the comparison, so at most machineCount - 1 machines remain. With a
    // fan-out of 4 and 3 machines the count drops to 2 and indexes 1 and 2 are compared; with one
    // machine it is 0 and the answer is false.
    if (count > ss->machineCount() - 1) count = ss->machineCount() - 1;
    for (int i = 1; i <= count; i++) {
        QvMachine* m = ss->machineAt(i);
        dprintfx(D_JOB, "%s: Comparing level-1 machine %s with sender %s\n", msg_prefix,
                 m != nullptr ? m->getName().c_str() : "unknown", sender());
        if (sameMachine(m, sendingMachine())) return true;
    }
    return false;
}

// Decides between adding the rolled-up usage to the step now and caching it. Usage from the step's
// first machine or from a level-1 machine is accumulated at once; usage from any other machine of
// the step is kept as a failure rollup entry under that machine. The caller holds the step lock.
void HierarchicalStatusUpdateInboundTransaction::placeRollup() {
    QvMachine* from = sendingMachine();
    if (sameMachine(step->getFirstMachine(), from)) {
        dprintfx(D_ROLLUP, "%s: Accumulating rollup usages received from %s\n", msg_prefix,
                 sender());
        accumulateRollupUsages();
        return;
    }
    Status* own = ss->statusOf(from);
    if (levelOneSender()) {
        if (own != nullptr) {
            // Clears the mark that an earlier report cached through the path below may have left
            // on this machine.
            own->failureRollup(false);
            accumulateRollupUsages();
            return;
        }
        dprintfx(D_ROLLUP,
                 "%s: Machine status for %s was not found in step(%s); Discarding rollup from "
                 "expected status transaction\n",
                 msg_prefix, sender(), sid.c_str());
    }
    if (own == nullptr) {
        dprintfx(D_ROLLUP,
                 "%s: Machine status for %s was not found in step(%s); Discarding rollup from "
                 "failure status transaction\n",
                 msg_prefix, sender(), sid.c_str());
        return;
    }
    own->failureRollup(true);
    dprintfx(D_ROLLUP, "%s: Caching rollup usages received from %s\n", msg_prefix, sender());
    Status* first = firstReceived();
    // Stands in when the report's first machine brought no status, so the entry can still be added
    // with the usages.
    Status none;
    ss->addFailureRollupEntry(from, first != nullptr ? *first : none, starterUsage, stepUsage);
}

void HierarchicalStatusUpdateInboundTransaction::do_command() {
    const char* function = "virtual void HierarchicalStatusUpdateInboundTransaction::do_command()";
    const char* label = "HierarchicalStatusUpdateInboundTx";
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    msg_prefix = "H_STATUS_UPDATE";
    stream->routeFlag(0x4200009e);
    stream->decode();
    if (!routeStepId() || !routeDispatchTime()) return;
    string dispatched = WmStep::timeText(dispatch_time);
    dprintfx(D_JOB, "%s: Received step id %s (dispatched at %s) from Startd on %s.\n", msg_prefix,
             sid.c_str(), dispatched.c_str(), sender());
    if (!routeStatusList()) return;
    // Copied out once because the list is walked twice: for the remove order to an unknown step
    // and for applying the statuses.
    std::vector<QvMachine*> listed = listedMachines();

    int ack = -1;
    // Cleared only when the step is found and the dispatch matches. A sender outside a known step
    // is therefore refused with -1 but does not cause a remove order.
    bool unknown = true;
    RecordRest rest = REST_NONE;
    if (findReportedStep(label, dispatched)) {
        // Shared: the other machines' reports change the step meanwhile.
        ss->ShareLock(label);
        if (!dispatchMismatch()) {
            unknown = false;
            if (ss->statusOf(sendingMachine()) == nullptr) {
                // Only a machine of the step reports its machines' statuses.
                dprintfx(D_ALWAYS, "%s: Machine %s is not a machine of step %s; report refused.\n",
                         msg_prefix, sender(), sid.c_str());
            } else {
                dprintfx(D_FULLDEBUG,
                         "%s: Found corresponding ScheddStep for %s (dispatched at %s).\n",
                         msg_prefix, sid.c_str(), dispatched.c_str());
                ack = acceptedAck();
            }
        }
        // What follows in the record depends on whether the first status is terminated. This is
        // worked out even for a refused report, because the rest is read before the answer is
        // sent.
        Status* first = firstReceived();
        rest = restOfRecord(first != nullptr && first->isTerminated());
        ss->UnLock(label);
    }
    if (unknown) {
        std::vector<string> names;
        for (QvMachine* m : listed) names.push_back(m->getName());
        orderRemoval(names);
    }
    // Read after the shared lock is dropped, so a slow sender does not hold up others working on
    // the step. A failed read turns an accepted report into a refusal.
    if (!readRestOfRecord(rest)) ack = -1;
    bool rollup = rest == REST_ROLLUP;
    // If the answer cannot be sent, nothing is applied, not even an accepted report.
    if (!sendAckAndNetworks(ack)) {
        releaseStep();
        return;
    }
    // Beyond this point the step is known to be found, since ack can leave -1 only inside the
    // findReportedStep branch.
    if (ack < 0) {
        releaseStep();
        dprintfx(D_COMMAND, "%s: Status update for step %s done.\n", msg_prefix, sid.c_str());
        return;
    }

    ss->Lock(label);
    // Under the step lock, after the follow-up: completion reads the flag
    // this sets under the same lock.
    if (rollup) placeRollup();
    // Names are only gathered while the lock is held; the remove order goes out after UnLock.
    std::vector<string> strangers;
    bool send_port = false;
    bool mpich = (ss->step->stepVars()->flags() & StepVars::STEPVARS_FLAG_MPICHJOB) != 0;
    for (QvMachine* m : listed) {
        const char* name = m->getName().c_str();
        Status* target = ss->statusOf(m);
        if (target == nullptr) {
            dprintfx(D_ALWAYS, "%s: ERROR: %s Cannot find status object for machine %s.\n",
                     msg_prefix, sid.c_str(), name);
            strangers.push_back(m->getName());
            continue;
        }
        // The step was unlocked between the check and this point, so another report may have ended
        // the machine meanwhile. A terminated status is final here and is not overwritten.
        if (target->isTerminated()) {
            dprintfx(D_ALWAYS, "%s: %s Status for machine %s is already terminated.\n", msg_prefix,
                     sid.c_str(), name);
            continue;
        }
        MachineStatusSet::cursor_t cursor = nullptr;
        Status* received = statusList.attribute(*m, cursor);
        if (received == nullptr) {
            dprintfx(D_ALWAYS, "%s:%s Null Status is received for machine %s .\n", msg_prefix,
                     sid.c_str(), name);
            continue;
        }
        dprintfx(D_JOB, "%s: Step %s receiving status %s from Startd on machine %s.\n",
                 msg_prefix, sid.c_str(), received->stateName(), name);
        // Compares the step's state, the machine's recorded state and the reported one. A refused
        // transition skips this machine only; the loop goes on with the others.
        if (!fsmCheck(ss->step->state(), target->state(), received->state())) {
            dprintfx(D_ALWAYS,
                     "%s: Cannot update step status. Current step status is %s, the step machine "
                     "status is %s, received step machine status is %s.\n",
                     msg_prefix, ss->step->stateName(), target->stateName(),
                     received->stateName());
            dprintfx(D_ALWAYS, "%s: The received step status will be ignored.\n", msg_prefix);
            continue;
        }
        applyStatus(m, *received, target, function);
        // Must follow applyStatus, as it acts on the state just stored. It can move the step
        // itself, so the next machine's fsmCheck sees the new step state.
        daemon->jobStatusCommand(m, ss);
        if (received->state() == Status::STATE_READY && mpich) send_port = true;
    }
    // Done once after the loop, however many machines of an MPICH job reported READY, and still
    // under the lock.
    if (send_port) daemon->tryToSendMasterPort(ss);
    ss->UnLock(label);
    if (!strangers.empty()) orderRemoval(strangers);
    releaseStep();
    dprintfx(D_COMMAND, "%s: Status update for step %s done.\n", msg_prefix, sid.c_str());
}

/*
 * Holds the step's side of scale-across dispatch: coding its clusters onto a stream, matching
 * machine states to the step's state, and checking or clearing what the last dispatch left behind.
 * The cluster set is made only when getStepClusters is first called, so the other methods here
 * take a null set to mean a step without clusters. What encode adds after the base coding depends
 * on the stream's route word. Walks over machines and clusters start from a null cursor, and that
 * same cursor then reaches the attribute of the entry it stands on.
 */
#include "WmStep.h"

#include "QueryMachineVersionOutboundTransaction.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "sdo/QvSpecification.h"
#include "thread/Event.h"
#include "thread/Timer.h"
#include "util/Dprintf.h"
#include "util/ContextList.h"
#include "util/TextFunctions.h"

namespace {

const int JOB_STORE_ROUTE_WORD = 0x26000000;
const int CM_JOB_LIST_ROUTE_WORD = 0x23000019;
const int JOB_QUERY_REPLY_ROUTE_WORD = 0x2100001f;

}  // namespace

WmStep::~WmStep() {
    // The set is reference counted, so it is released, not deleted: this gives back the reference
    // getStepClusters took when it made the set.
    if (step_clusters != nullptr) step_clusters->rel_ref(__PRETTY_FUNCTION__);
    if (sa_timer != nullptr) {
        // Cancelled before the delete, so that an armed timer is not destroyed while it still
        // runs.
        sa_timer->cancel();
        delete sa_timer;
    }
    delete sa_event;
}

string WmStep::timeText(time_t when) { return when == 0 ? string("UNKNOWN") : NLS_Time_r(when); }

Vector<string> WmStep::getStartdNodes() {
    Vector<string> names;
    // The scale-across form (every cluster's machines) comes with the
    // distribution of such steps.
    MachineStatusSet& machines = machineStatus();
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = machines.next(c); m != nullptr; m = machines.next(c)) names.insert(m->getName());
    return names;
}

StepClusterSet* WmStep::getStepClusters() {
    if (step_clusters == nullptr) {
        step_clusters = new StepClusterSet();
        // The step's own reference, held until the destructor; later calls return the same set
        // without taking another.
        step_clusters->get_ref(__PRETTY_FUNCTION__);
    }
    return step_clusters;
}

int WmStep::encode(QvStream& stream) {
    if (!Step::encode(stream)) return 0;
    int word = stream.routeFlag();
    // Both list routes carry the distributed clusters, but only the query reply also carries their
    // attributes.
    if (word == CM_JOB_LIST_ROUTE_WORD || word == JOB_QUERY_REPLY_ROUTE_WORD)
        return encodeDistributedClusters(stream, word == JOB_QUERY_REPLY_ROUTE_WORD);
    if (word != JOB_STORE_ROUTE_WORD) return 1;
    bool scale_across = (stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0;
    // Nothing to add is a success: the variable is left out altogether, and a reader never meets
    // its id.
    if (!scale_across || step_clusters == nullptr) return 1;
    int id = QV_VarStepClusters;
    traceEncoded(id);
    Element* set = step_clusters;
    // The id goes first because decode is called with it to choose what to read; a failed id stops
    // the set from being written.
    return stream.route(id) && stream.route(set);
}

void WmStep::traceEncoded(int id) {
    if (Element::trace_sdo) dprintfx(D_ROUTE, "SDO encode var: %s(%d)\n", specification_name(id), id);
}

int WmStep::encodeDistributedClusters(QvStream& stream, bool with_attributes) {
    ContextList<QvMCluster> clusters;
    ContextList<WmClusterAttribute> attributes;
    // Both lists only borrow: the clusters and attributes still belong to the step's set and must
    // outlive these locals.
    clusters.notOwner();
    attributes.notOwner();
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cl = firstStepCluster(c); cl != nullptr; cl = nextStepCluster(c)) {
        WmClusterAttribute* attribute = clusterAttribute(c);
        // A cluster without a job map has not been given the step, so it is left out of both
        // lists.
        if (attribute == nullptr || !attribute->hasJobMap()) continue;
        ContextList<QvMCluster>::cursor_t cc = nullptr;
        clusters.insert_last(cl, cc);
        ContextList<WmClusterAttribute>::cursor_t ac = nullptr;
        // Filled in the same pass as the clusters, so the n-th attribute belongs to the n-th
        // cluster on the wire.
        attributes.insert_last(attribute, ac);
    }
    if (clusters.size() == 0) return 1;
    int id = QV_VarStepScaleAcrossClusterList;
    traceEncoded(id);
    Element* list = &clusters;
    if (!stream.route(id) || !stream.route(list)) return 0;
    if (!with_attributes) return 1;
    id = QV_VarStepScaleAcrossClusterAttributes;
    traceEncoded(id);
    list = &attributes;
    return stream.route(id) && stream.route(list);
}

Status::state_code WmStep::establishMachineState() {
    switch (state()) {
    case STATE_PENDING:
        return Status::STATE_PENDING;
    case STATE_STARTING:
        return Status::STATE_READY;
    // A step that is ending, or being vacated or preempted, still counts as running on its
    // machines until the final state is reached.
    case STATE_RUNNING:
    case STATE_COMPLETE_PENDING:
    case STATE_REJECT_PENDING:
    case STATE_REMOVE_PENDING:
    case STATE_VACATE_PENDING:
    case STATE_PREEMPT_PENDING:
        return Status::STATE_RUNNING;
    case STATE_COMPLETED:
        return Status::STATE_COMPLETED;
    case STATE_REMOVED:
        return Status::STATE_REMOVED;
    case STATE_PREEMPTED:
    case STATE_RESUME_PENDING:
        return Status::STATE_PREEMPTED;
    default:
        // Filed with this, a machine stays idle and unfiled.
        return Status::STATE_IDLE;
    }
}

// Takes the minimum over the machines. The first one replaces the old value even if higher, so a
// stale minimum does not survive a change of machines; with no machines the old value stays. Since
// -1 is below any known version, one unknown machine decides the result: 120, -1, 110 gives 120,
// then -1, and 110 no longer changes it.
void WmStep::updateOldestQVVersion() {
    static const char* const fn = "void WmStep::updateOldestQVVersion()";
    MachineStatusSet::cursor_t cursor = nullptr;
    bool first = true;
    while (QvMachine* machine = machineStatus().next(cursor)) {
        const char* name = machine->getName().c_str();
        machine->shareLockMachine(fn);
        int version = machine->getLastKnownVersion();
        if (first) {
            oldest_qv_version = version;
            dprintfx(D_FULLDEBUG | D_TREEDUMP,
                     "Initialize the Oldest QV version of Step %s to %d from the first machine (%s) assigned to Step.\n",
                     id().c_str(), version, name);
            if (version == -1)
                dprintfx(D_FULLDEBUG | D_TREEDUMP, "schedd does not know the machine (%s) protocol version.\n", name);
            first = false;
        } else {
            // Logged before the assignment, so that the message shows the old minimum beside the
            // lower version.
            if (version < oldest_qv_version) {
                dprintfx(D_FULLDEBUG | D_TREEDUMP,
                         "The Oldest QV version of Step %s is %d and the QV verison on the machine (%s) assigned to "
                         "Step is %d.\n",
                         id().c_str(), oldest_qv_version, name, version);
                oldest_qv_version = version;
            }
            if (version == -1)
                dprintfx(D_FULLDEBUG | D_TREEDUMP, "schedd does not know the machine (%s) version.\n", name);
        }
        machine->unlockMachine(fn);
    }
}

void WmStep::ask_nodes_version_to_resmgr() {
    OutboundTransAction* t = new QueryMachineVersionOutboundTransaction();
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    if (process != nullptr) {
        process->queueResourceManager(t);  // owns it from here, queued or not
        return;
    }
    const char* label = "void WmStep::ask_nodes_version_to_resmgr()";
    // Without a process nobody takes the transaction over, so a reference is taken and dropped to
    // let the count dispose of it.
    t->get_ref(label);
    t->rel_ref(label);
}

// The clusters stay in the set; only their machines, state and dispatch time are reset. The base
// class then clears the step's own dispatch data.
void WmStep::removeDispatchData() {
    if (step_clusters != nullptr) {
        StepClusterSet::cursor_t cursor = nullptr;
        while (step_clusters->next(cursor)) {
            WmClusterAttribute* attribute = step_clusters->attribute(cursor);
            if (attribute == nullptr) continue;
            attribute->machineStatus().clearList();
            attribute->state(STATE_IDLE);
            attribute->dispatchTime(0);
        }
    }
    Step::removeDispatchData();
}

void WmStep::resetDispatchUsages() {
    static const char* const label = "void WmStep::resetDispatchUsages()";
    for (MachineUsage* usage : machineUsages()) {
        if (usage == nullptr) continue;
        Machine* found = Machine::find_machine(usage->name().c_str(), 1);
        if (found == nullptr) continue;
        // The lookup may return a machine of another class; such a one is skipped, but its
        // reference is still released below.
        QvMachine* machine = dynamic_cast<QvMachine*>(found);
        // The emptiness test guards back(), which is undefined on an empty container.
        if (machine != nullptr && !usage->dispatchUsages().empty()) {
            MachineStatusSet::cursor_t cursor = nullptr;
            Status* status = machineStatus().attribute(*machine, cursor);
            if (status != nullptr) status->dispatchUsage(usage->dispatchUsages().back());
        }
        // Gives back the reference that came with the lookup, whether or not a Status was updated.
        found->rel_ref(label);
    }
}

// The walk does not stop at the first mismatch, so each one is logged. With a step time of 1000
// and clusters at 1000 and 0, only the second is logged, its time as "UNKNOWN", and the result is
// false.
bool WmStep::matchingDispatchTimes() {
    if (step_clusters == nullptr) return true;
    bool matching = true;
    StepClusterSet::cursor_t cursor = nullptr;
    while (QvMCluster* cluster = step_clusters->next(cursor)) {
        WmClusterAttribute* attribute = step_clusters->attribute(cursor);
        if (attribute == nullptr || attribute->dispatchTime() == dispatchTime()) continue;
        string cluster_name = cluster->getMyName();
        dprintfx(D_ALWAYS,
                 "%s: Dispatch time (%s) sent by cluster %s for step %s is inconsistent with the step dispatch "
                 "time (%s).\n",
                 __PRETTY_FUNCTION__, timeText(attribute->dispatchTime()).c_str(), cluster_name.c_str(),
                 id().c_str(), timeText(dispatchTime()).c_str());
        matching = false;
    }
    return matching;
}

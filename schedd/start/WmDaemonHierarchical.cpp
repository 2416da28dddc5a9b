// The daemon's hierarchical sends: the start order, the master port and
// the job commands, with the choice of the machines a job command goes to.
#include <cstring>

#include "ScheddWorkers.h"
#include "util/NotImplemented.h"
#include "ScheddJobCmd.h"
#include "ScheddJobStartOrder.h"
#include "ScheddMachine.h"
#include "ScheddMasterPort.h"
#include "ScheddStep.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

const char* const ROOT_SEND_THREAD = "HierarchicalCommunique::rootSend";

// Hands the communique to its send thread; one that cannot be started is
// logged (by the thread layer) and the communique released unsent.
void startRootSend(HierarchicalCommunique* hc) {
    // Once the thread has started, the communique is in its hands, so callers finish setting it up
    // first and leave it alone afterwards.
    int rc = ScheddWorkers::start(Thread::default_attrs, HierarchicalCommunique::rootSend, hc,
                           Thread::NO_CONFIG_LOCK_AT_STARTUP, ROOT_SEND_THREAD);
    if (rc < 0) {
        if (rc == Thread::NOT_STARTED)
            dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                     ROOT_SEND_THREAD, Thread::active_thread_count(), "not started");
        hc->rel_ref(ROOT_SEND_THREAD);
    }
}

// Puts a space before each name but the first: "a" and "b" give "a b", and an empty list gives an
// empty string.
string joined(Vector<string>& names) {
    string text;
    for (int i = 0; i < names.size(); i++) {
        if (i > 0) text += " ";
        text += names[i];
    }
    return text;
}

}  // namespace

// Builds the start order for one step and sends it down the tree of destination machines. The send
// runs in its own thread, so returning from here does not mean that a start daemon has the order.
void WmDaemon::hierarchicalJobStart(ScheddStep* ss, WmStep* step, Vector<string>& destinations,
                                    int target_is_master, QvMCluster* cluster) {
    const char* label = "void WmDaemon::hierarchicalJobStart(ScheddStep*, WmStep*, Vector<string>&, Boolean, QvMCluster*)";
    const char* sid = ss->ssid.c_str();
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 1);
    // The status handler matches roll-up senders against this many first
    // machines of the step.
    step->fanOut(hc->levelOneCount());
    hc->destination(destinations);
    // Tested first so that the list is joined only when it will be logged.
    if (dprintf_enabled(D_HIERARCHICAL))
        dprintfx(D_HIERARCHICAL, "H_JOB_START: %s: Added destination machines %s for step %s.\n", label,
                 joined(destinations).c_str(), sid);
    dprintfx(D_HIERARCHICAL, "H_JOB_START: %s: Instantiating Job Start Order for step %s.\n", label, sid);
    ScheddJobStartOrder* order = new ScheddJobStartOrder(step, target_is_master);
    // This reference keeps the order alive until the end of the method, even when startRootSend
    // fails and releases the communique that carries it.
    order->get_ref(label);
    if (cluster != nullptr) order->cluster_name = cluster->getName();
    hc->setData(order);
    hc->setOriginator(ownMachineName());
    dprintfx(D_HIERARCHICAL, "H_JOB_START: %s: HC originator is %s for step %s.\n", label,
             hc->getOriginator().c_str(), sid);
    startRootSend(hc);
    order->rel_ref(label);
}

// Sends the MPICH master's port to the given machines. ss->master_port must already be set, as
// MpichReadyInboundTransaction does before it calls tryToSendMasterPort.
void WmDaemon::sendMasterPort(ScheddStep* ss, Vector<string>& destinations) {
    const char* label = "void WmDaemon::sendMasterPort(ScheddStep*, Vector<string>&)";
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 1);
    hc->destination(destinations);
    ScheddMasterPort* port = new ScheddMasterPort();
    port->get_ref(label);
    port->step_id = ss->ssid;
    port->port = ss->master_port;
    // The first machine in the step's list is the master. Without one the order still goes out,
    // with master_host left as constructed.
    QvMachine* master = ss->machineAt(0);
    if (master != nullptr) port->master_host = master->getName();
    hc->setData(port);
    hc->setOriginator(ownMachineName());
    startRootSend(hc);
    port->rel_ref(label);
}

// Wraps the destinations in a new communique and leaves the rest to the overload below, passing 1
// for adapter_preemptable, which matters only for a JobPreemptCmd.
void WmDaemon::sendHierJobCmd(string& step_id, int command, Vector<string>& destinations,
                              Vector<string>* not_sent, time_t dispatch_time, int* signal) {
    const char* label = "void WmDaemon::sendHierJobCmd(string&, int, Vector<string>&, Vector<string>*, time_t, int*)";
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    if (dprintf_enabled(D_HIERARCHICAL)) {
        string list;
        for (int i = 0; i < destinations.size(); i++) {
            string entry;
            entry.sprintf("[%d] %s ", i, destinations[i].c_str());
            list += entry;
        }
        dprintfx(D_HIERARCHICAL,
                 "%s: Instantiated Hierachical Communique with transaction %s for step %s. destination list = \" %s\"\n",
                 label, transaction_name(command), step_id.c_str(), list.c_str());
    }
    hc->destination(destinations);
    sendHierJobCmd(hc, step_id, command, not_sent, dispatch_time, 1, signal);
}

// Expects a communique that already has its destinations. The command is filled in completely
// before startRootSend, because from then on another thread may read it.
void WmDaemon::sendHierJobCmd(HierarchicalCommunique* hc, string& step_id, int command,
                              Vector<string>* not_sent, time_t dispatch_time, int adapter_preemptable,
                              int* signal) {
    const char* label = "void WmDaemon::sendHierJobCmd(HierarchicalCommunique*, String&, int, Vector<string>*, time_t, Boolean, int*)";
    ScheddJobCmd* cmd = new ScheddJobCmd();
    cmd->get_ref(label);
    cmd->step_id = step_id;
    cmd->command = command;
    cmd->dispatch_time = dispatch_time;
    // The optional parts are set only when they apply: a signal when the caller gave one, not_sent
    // when it holds names, adapter_preemptable for a preempt. Otherwise they keep the values
    // ScheddJobCmd starts with.
    if (signal != nullptr) cmd->signal(*signal);
    if (not_sent != nullptr && not_sent->size() > 0) cmd->not_sent = *not_sent;
    if (command == JobPreemptCmd) cmd->adapter_preemptable = adapter_preemptable;
    dprintfx(D_HIERARCHICAL, "H_JOBCMD: %s: Set ScheddJobCmd as data for HierarchicalCommunique for step %s.\n",
             label, step_id.c_str());
    hc->setData(cmd);
    hc->setOriginator(ownMachineName());
    dprintfx(D_HIERARCHICAL, "H_JOBCMD: %s: HC originator is %s for step %s.\n", label,
             hc->getOriginator().c_str(), step_id.c_str());
    startRootSend(hc);
    cmd->rel_ref(label);
}

// Returns 1 only if getDestinationNodes returned 1 for every machine it was asked about. Three
// machines giving 1, 0 and 1 make 1 & 0 & 1 = 0, while a step without machines gives 1. The result
// says nothing about whether an order was delivered.
int WmDaemon::sendCommands(ScheddStep* ss, WmStep* step, int command, int* signal) {
    int result = 1;
    Vector<string> destinations;
    Vector<string> not_sent;
    // Sorts the machines of one status set and sends one order to those
    // that need it.
    auto sendTo = [&](MachineStatusSet& machines) {
        int set_result = 1;
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = machines.next(c); m != nullptr; m = machines.next(c)) {
            Status* status = machines.attribute(c);
            // A machine without a status is passed over and does not affect the result.
            if (status == nullptr) continue;
            set_result &= getDestinationNodes(command, ss, dynamic_cast<ScheddMachine*>(m), status,
                                              destinations, not_sent);
        }
        // With no destination nothing is sent, and the names gathered in not_sent are dropped,
        // since they only travel along with an order.
        if (destinations.size() > 0)
            sendHierJobCmd(ss->ssid, command, destinations, &not_sent, step->dispatchTime(), signal);
        // Both lists are shared by all calls of the lambda. Left filled, they would put one
        // cluster's machines into the next cluster's order as well.
        destinations.clear();
        not_sent.clear();
        result &= set_result;
    };
    // With this flag the machine statuses are taken from each of the step's clusters, so up to one
    // order goes out per cluster. Otherwise the step's own set is used and there is at most one
    // order.
    if (step->stepVars() != nullptr && (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS)) {
        StepClusterSet* clusters = step->getStepClusters();
        StepClusterSet::cursor_t c = nullptr;
        for (QvMCluster* cluster = clusters->next(c); cluster != nullptr; cluster = clusters->next(c)) {
            WmClusterAttribute* attribute = clusters->attribute(c);
            if (attribute != nullptr) sendTo(attribute->machineStatus());
        }
    } else {
        sendTo(step->machineStatus());
    }
    return result;
}

// The step's own accounting setting counts only when its oldest version is above 219; otherwise
// the daemon's does. So 220 looks at acctEnum and 219 at acctFlags.
bool WmDaemon::detailedAccounting(WmStep* step) {
    if (step->oldestQVVersion() > 219) return (step->acctEnum() & Step::ACCTING_DETAIL) != 0;
    return (acctFlags() & A_DETAIL) != 0;
}

// Sorts one machine by its state into destinations, into not_sent or into neither, and may move
// its status on the way. For kill, vacate and complete, 1 means that the machine is settled
// without an order, and 0 covers the rest, including states in which nothing is queued. Verify,
// signal and unknown commands return 1 whatever the state.
int WmDaemon::getDestinationNodes(int command, ScheddStep* ss, ScheddMachine* m, Status* status,
                                  Vector<string>& destinations, Vector<string>& not_sent) {
    const char* label = "int WmDaemon::getDestinationNodes(int, ScheddStep*, ScheddMachine*, Status*, Vector<string>&, Vector<string>&)";
    WmStep* step = ss->step;
    const string& name = m->getName();
    Status::state_code state = status->state();
    // The states in which a kill or a vacate sends the machine an order. The remove and vacate
    // pending states are left out, which keeps a repeated command from queueing a second order.
    auto working = [](Status::state_code s) {
        return s == Status::STATE_PENDING || s == Status::STATE_READY || s == Status::STATE_SOME_RUNNING ||
               s == Status::STATE_RUNNING || s == Status::STATE_PREEMPTED ||
               s == Status::STATE_PREEMPT_PENDING || s == Status::STATE_RESUME_PENDING;
    };
    // For a machine that is down: no order is sent, so the status goes straight to its end state
    // instead of a pending one. The vacate event is added before that change.
    auto down = [&](Status::state_code requeued) {
        if (detailedAccounting(step)) status->addVacateEvent();
        ss->requeueStep(m, status, requeued);
        not_sent.insert(name);
    };
    switch (command) {
    case KillJobCmd:
        // Nothing to stop on an idle machine, so it is marked removed at once.
        if (state == Status::STATE_IDLE) {
            ss->requeueStep(m, status, Status::STATE_REMOVED);
            not_sent.insert(name);
            return 1;
        }
        if (state == Status::STATE_MACHINE_DOWN) {
            down(Status::STATE_REMOVED);
            return 1;
        }
        if (state == Status::STATE_COMPLETED || state == Status::STATE_REMOVED) {
            not_sent.insert(name);
            return 1;
        }
        // Tested after the idle, down and finished cases, so those are still settled for such a
        // step. A machine in any other state lands in neither list.
        if (step->flags() & Step::FLAG_NO_ALLOCATE) return 1;
        if (working(state)) {
            dprintfx(D_ALWAYS, "%s: Step %s queueing remove order to %s.\n", label, ss->ssid.c_str(), name.c_str());
            // A second kill that finds REMOVE_PENDING matches none of the cases, queues nothing
            // and returns 0.
            ss->requeueStep(m, status, Status::STATE_REMOVE_PENDING);
            destinations.insert(name);
        }
        return 0;
    case VerifyJobCmd: {
        // Nothing in the daemon sets these marks yet; the rule stands for
        // the verify requests that will.
        int index = machineIndex(ss, m);
        // The index is checked first because machineIndex gives -1 for a machine not in the list.
        // The mask is 4 | 16 = 20, so a mark of 5 matches (5 & 20 = 4) and a mark of 8 does not. A
        // match puts the machine in neither list.
        if (index >= 0 && ss->mach_flags != nullptr && (ss->mach_flags[index] & (4 | 16))) {
            dprintfx(D_ALWAYS, "%s: Step %s previous verify request still queued to %s. Not queuing new one.\n",
                     label, ss->ssid.c_str(), name.c_str());
            return 1;
        }
        if (state == Status::STATE_IDLE || state == Status::STATE_COMPLETED || state == Status::STATE_REMOVED)
            not_sent.insert(name);
        else
            destinations.insert(name);
        return 1;
    }
    case VacateJobCmd:
        if (state == Status::STATE_IDLE) {
            not_sent.insert(name);
            return 1;
        }
        // A vacated step is to run again, so a machine that had completed its part goes back to
        // idle.
        if (state == Status::STATE_COMPLETED) {
            ss->requeueStep(m, status, Status::STATE_IDLE);
            not_sent.insert(name);
            return 1;
        }
        if (state == Status::STATE_MACHINE_DOWN) {
            down(Status::STATE_IDLE);
            return 1;
        }
        if (working(state)) {
            dprintfx(D_ALWAYS, "%s: Step %s queueing vacate order to %s.\n", label, ss->ssid.c_str(), name.c_str());
            ss->requeueStep(m, status, Status::STATE_VACATE_PENDING);
            destinations.insert(name);
        } else if (state == Status::STATE_REJECTED || state == Status::STATE_VACATED) {
            not_sent.insert(name);
        }
        return 0;
    case CompleteJobCmd:
        // Settled here without an order, and not listed in not_sent either, unlike the idle case
        // of kill and vacate.
        if (state == Status::STATE_IDLE || state == Status::STATE_REMOVED) {
            ss->requeueStep(m, status, Status::STATE_COMPLETED);
            return 1;
        }
        if (state == Status::STATE_COMPLETED) return 1;
        // Every remaining state gets the order, a machine that is down included.
        destinations.insert(name);
        return 0;
    case SignalJobCmd:
        // Sent whatever the state, so the machine's status is neither read nor changed.
        destinations.insert(name);
        return 1;
    default:
        return 1;
    }
}

// Finds the machine by pointer, not by name, and gives -1 when it is absent. The index also
// selects the machine's entry in mach_flags, so both must keep the same order.
int WmDaemon::machineIndex(ScheddStep* ss, QvMachine* m) {
    for (int i = 0; i < ss->machineCount(); i++)
        if (ss->machineAt(i) == m) return i;
    return -1;
}

int WmDaemon::sendRemoveBarrier(WmStep* step) {
    Vector<string> destinations = step->getStartdNodes();
    if (destinations.size() > 0) {
        Vector<string> not_sent;
        // A local string is needed because sendHierJobCmd takes the id by non-const reference.
        string sid = step->id();
        sendHierJobCmd(sid, BarrierCmd, destinations, &not_sent, step->dispatchTime(), nullptr);
    }
    return 1;
}

// Takes over ids, which must come from new: the thread deletes it when done, and this method does
// if the thread cannot start. The caller must not touch it after the call in either case.
void WmDaemon::startForceVacates(Vector<string>* ids, const char* caller) {
    int rc = ScheddWorkers::start(Thread::default_attrs, forceVacatesThread, ids, Thread::UNCONTROLLED_THREAD,
                           "WmDaemon::forceVacatesThread");
    if (rc < 0) {
        dprintfx(D_ALWAYS, "%s: Cannot start new thread to vacate steps. rc = %d.\n", caller, rc);
        delete ids;
    }
}

void WmDaemon::forceVacatesThread(void* arg) {
    const char* label = "static void WmDaemon::forceVacatesThread(void*)";
    Vector<string>* ids = static_cast<Vector<string>*>(arg);
    for (int i = 0; i < ids->size(); i++) {
        // The lookup adds a reference, dropped at the end of the pass. An unknown id gives null,
        // so skipping it leaves nothing to release.
        ScheddStep* ss = theWmDaemon->findStep((*ids)[i], label);
        if (ss == nullptr) {
            dprintfx(D_ALWAYS, "%s: Could not find corresponding ScheddStep for %s.\n", label, (*ids)[i].c_str());
            continue;
        }
        dprintfx(D_HIERARCHICAL, "%s: Found corresponding ScheddStep for %s.\n", label, (*ids)[i].c_str());
        // Locked one step at a time, with the lock given up before the next lookup, so a long list
        // never holds several steps at once.
        ss->Lock(label);
        theWmDaemon->vacateStep(ss, nullptr);
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
    delete ids;
}

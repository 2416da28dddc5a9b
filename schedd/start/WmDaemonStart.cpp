// The start of a step: the central manager's start order, the checks that
// can refuse it, the step made Pending, the wait for its machines'
// versions and the one hierarchical start order; and the daemon's own
// rejection of a step it cannot start, with the reject limit.
#include <cerrno>
#include <cstdlib>

#include "util/NotImplemented.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "SimulatorTimeDelayQueue.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "WmStep.h"
#include "APINotifyOutboundTransaction.h"
#include "InitiateExecOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {
const char* const OWN_SCHEDULER_ID = "_Quiverstak_scheduler_ID_";

string onNewLine(const string& text) {
    string line("\n");
    line += text;
    return line;
}
}  // namespace

void WmDaemon::jobStartCommand(QvStream& stream) {
    // The label names the holder in Lock, UnLock and rel_stepRef, so the same text is passed to
    // all three.
    const char* label = "void WmDaemon::jobStartCommand(QvStream&)";
    string sid;
    if (!stream.route(sid)) {
        dprintfx(D_ALWAYS, "JOB_START: Cannot receive step id from CM.\n");
        return;
    }
    // The route flag says which form of the order is arriving. Only a scale-across dispatch
    // carries a cluster list, and it sits between the step id and the step itself, so it has to be
    // read here or the later step decode would start at the wrong place.
    bool scale_across_order = routeCode(stream.routeFlag()) == ScaleAcrossDispatchTx;
    Vector<string> clusters;
    if (scale_across_order && !stream.route(clusters)) {
        dprintfx(D_ALWAYS, "JOB_START: Cannot receive cluster list for step %s from CM.\n", peerText(sid).c_str());
        return;
    }
    dprintfx(D_ALWAYS, "@@@ JOB_START: Step id %s received from CM.\n", peerText(sid).c_str());
    ScheddStep* ss = findStep(sid, label);
    // The lock is held until after the reply is sent. That covers the whole start, including the
    // waits for machine versions in updateStepOldestQVVersion.
    if (ss != nullptr) ss->Lock(label);
    int reply = 1;
    if (ss == nullptr || ss->step == nullptr) {
        dprintfx(D_ALWAYS, "JOB_START:  Step %s cannot be found in Schedd.\n", peerText(sid).c_str());
        reportRemoved(sid);
        // Only an Idle step may be started. A second order for a step that is already Pending or
        // Running ends here with -1, so the step is not started twice.
        reply = -1;
    } else if (ss->step->state() != Step::STATE_IDLE) {
        dprintfx(D_ALWAYS, "JOB_START:  CM sent start order for Step %s whose state is %s.\n", peerText(sid).c_str(),
                 ss->step->stateName());
        dprintfx(D_ALWAYS, "JOB_START:  ScheddReset is being sent to CM.\n");
        resetCM();
        reply = -1;
    } else {
        WmStep* step = ss->step;
        if (!decodeStepInto(stream, step)) {
            // A half-read step is no start order: the manager must not
            // believe the step started.
            dprintfx(D_ALWAYS, "JOB_START: Cannot receive step %s from CM.\n", peerText(sid).c_str());
            step->removeDispatchData();
            reply = -1;
        } else if (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) {
            reply = dispatchScaleAcross(stream, ss, step, clusters);
        } else if (qv_simulator) {
            dprintfx(D_ALWAYS, "JOB_START: Running in simulator mode; queueing step %s to time delay queue.\n",
                     peerText(sid).c_str());
            // Queued anew: its end time is its key in the queue.
            simulator_time_delay_queue->dequeueStep(step);
            step->simulated_start_time = time(nullptr);
            simulator_time_delay_queue->enqueueStep(step);
            reply = 1;
        } else {
            reply = initiateStepStart(ss, step);
        }
    }
    // What was not read of the order is passed over, so the connection's
    // next record is read from its start.
    stream.skiprecord();
    // The reply follows the start attempt, so it carries that attempt's result: 1 when the start
    // went through, a negative number when it was refused.
    if (!send_ack(stream, reply))
        dprintfx(D_ALWAYS, "JOB_START: Cannot send reply for step %s to CM.\n", peerText(sid).c_str());
    if (ss != nullptr) {
        // Unlocking comes before giving up the reference, because the reference is what keeps the
        // step usable for the UnLock call.
        ss->UnLock(label);
        ss->rel_stepRef(label);
    }
}

// Reads a step from the stream into a fresh object, so a broken stream cannot damage a step in
// use. On success the caller owns one reference and must release it with rel_ref; on failure the
// reference is already released and null comes back.
WmStep* WmDaemon::decodeScratchStep(QvStream& stream, const char* label) {
    WmStep* scratch = static_cast<WmStep*>(Step::allocate());
    scratch->get_ref(label);
    Element* into = scratch;
    if (Element::route_decode(stream, into)) return scratch;
    scratch->rel_ref(label);
    return nullptr;
}

// Reads in two passes. The network stream fills a scratch step first, and if that fails the live
// step has not been touched. Only a completely read step is encoded to memory and decoded into the
// live one. Returns 1 on success and 0 on failure; the caller then clears the dispatch data.
int WmDaemon::decodeStepInto(QvStream& stream, WmStep* live) {
    const char* label = "int WmDaemon::decodeStepInto(QvStream&, WmStep*)";
    WmStep* scratch = decodeScratchStep(stream, label);
    if (scratch == nullptr) return 0;
    // The whole step was read: it is coded again in memory and read into
    // the live step, which the caller holds locked.
    datum data;
    // Starting from null keeps the free() at the end harmless when encoding fails before a buffer
    // exists.
    data.dptr = nullptr;
    data.dsize = 0;
    int ok;
    {
        QvStream out(&data, XDR_ENCODE);
        // Version and route flag are copied from the network stream to both memory streams, so
        // that encoding and decoding choose the same fields. A mismatch would make the second
        // decode read the wrong layout.
        out.peerVersion(stream.peerVersion());
        out.routeFlag(stream.routeFlag());
        // The encoding counts only if close() also succeeds. The inner block then destroys the
        // encoder before the buffer is read.
        ok = scratch->route(out) && out.close() == 1;
    }
    if (ok) {
        // Nodes carry no key, so read into the live list they would be
        // added to the step's own: the order's nodes replace them instead.
        // The step's are set aside and come back if the read fails.
        ContextList<Node> held;
        // An order that carries no nodes leaves the live step's own node list in place.
        bool replace = scratch->nodes().size() > 0;
        if (replace) {
            // The temporary list takes over the ownership setting of the live list. Otherwise it
            // could delete nodes on going out of scope that the live list never owned.
            if (!live->nodes().isOwner()) held.notOwner();
            held.transfer(live->nodes());
        }
        QvStream in(&data, XDR_DECODE);
        in.peerVersion(stream.peerVersion());
        in.routeFlag(stream.routeFlag());
        // This thread is recorded as the write lock holder just for the decode; the value goes
        // back to -1 whether or not the decode succeeds.
        live->writeLockHolder(Thread::currentThreadId());
        Element* target = live;
        ok = Element::route_decode(in, target);
        if (!ok && replace) {
            // Nodes read before the failure are dropped first, so that the restored list does not
            // hold a mixture of old and new ones.
            live->nodes().clearList();
            live->nodes().transfer(held);
        }
        live->writeLockHolder(-1);
    }
    free(data.dptr);
    scratch->rel_ref(label);
    return ok ? 1 : 0;
}

// Runs the checks that can refuse a start, then marks the step Pending, settles the oldest machine
// version and sends the orders. The caller holds the step lock. A positive result means the start
// went ahead; -4 means no job key base is set, and every other refusal gives -1.
int WmDaemon::initiateStepStart(ScheddStep* ss, WmStep* step) {
    const char* sid = ss->ssid.c_str();
    Job* job = step->job();
    bool interactive = job != nullptr && job->step_type == Job::INTERACTIVE;
    // A key is made only for a parallel step whose job names a scheduler other than the daemon's
    // own identifier.
    if (step->parallelMode() == Step::PARALLEL && job != nullptr && job->schedulerId() != OWN_SCHEDULER_ID) {
        if (!job_keys.baseSet()) return -4;
        job_keys.createJobKey(step);
        notImplemented("Step::createAcctKey");
    }
    if (!interactive && !step->verifyMasterMachine()) {
        // The list came with the manager's order: one bad order must not
        // stop every job, so the step is refused instead.
        dprintfx(D_ALWAYS, "STEP(%s) MACHINELIST IS CORRUPTED! ABORTING.\n", sid);
        step->displayMachineList();
        step->displayAssignedMachines();
        dprintfx(D_ALWAYS, "JOB_START: Removing dispatch data for Step %s.\n", sid);
        // The dispatch data goes before the rejection, because scheddRejectStep may put the step
        // back to Idle, where it waits for a new order and must not keep the refused assignment.
        step->removeDispatchData();
        scheddRejectStep(ss);
        return -1;
    }
    dprintfx(D_ALWAYS, "JOB_START: Step %s on (%d) servers:\n", sid, step->machineStatus().size());
    dprintfx(D_ALWAYS, "JOB_START: Step %s was dispatched at %s.\n", sid,
             WmStep::timeText(step->dispatchTime()).c_str());
    // Text from an earlier attempt is cleared here, before the checks below write their own reason
    // for a refusal.
    step->setMessages("");
    step->updateOldestQVVersion();
    if (scheddState.load() != scheddRunning) {
        dprintfx(D_ALWAYS, "JOB_START: Step %s rejected. Schedd flushed or drained.\n", sid);
        dprintfx(D_ALWAYS, "JOB_START: Removing dispatch data for Step %s.\n", sid);
        step->removeDispatchData();
        string text;
        text.sprintf("Sched reject step %s's start order because it was flushed or drained.", sid);
        step->setMessages(text);
        scheddRejectStep(ss);
        return -1;
    }
    // This test relies on updateOldestQVVersion having just been called above, after the order
    // replaced the step's data.
    if (step->oldestQVVersion() < 140 && (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_MPICHJOB)) {
        dprintfx(D_ALWAYS,
                 "JOB_START: Step %s rejected. All nodes assigned are not running Quivr 3.4 or higher to run MPICH "
                 "jobs.\n",
                 sid);
        dprintfx(D_ALWAYS, "JOB_START: Removing dispatch data for Step %s.\n", sid);
        step->removeDispatchData();
        step->messages("This MPICH Job is not run, Because all the nodes allocated to Job are not running "
                       "Quiverstack version 3.4 or higher.\n");
        scheddRejectStep(ss);
        return -1;
    }
    // The machine list has to be built before markStepPending and sendStartOrders, which both walk
    // it by index.
    ss->createMachineList();
    step->task_instance_count = step->taskInstanceCount();
    string tokens = credentialTokens();
    if (!tokens.empty()) notImplemented("Credential::getNewToks");
    // Either a prolog or an epilog is enough to set the flag; the other flags are kept.
    if (!userEnvProlog().empty() || !userEnvEpilog().empty())
        step->flags(step->flags() | Step::FLAG_JOB_USER_EXITS_OK);
    if ((step->stepVars()->flags() & StepVars::STEPVARS_FLAG_STASISNET_JOB) &&
        step->parallelMode() == Step::PARALLEL && prepareStasisnetStep(ss, step) != 0)
        return -1;
    // Once this succeeds an ordinary step is Pending, so a later refusal has to move it out of
    // that state again. updateStepOldestQVVersion does so through scheddRejectStep.
    int rc = markStepPending(ss);
    if (rc < 0) return rc;
    rc = updateStepOldestQVVersion(ss, step);
    if (rc < 0) return rc;
    sendStartOrders(ss, step);
    return rc;
}

// Moves the step and its machines to Pending and returns 1, or returns -1 if the step may not
// start. A NO_ALLOCATE step also gives 1, but its state and machines stay as they are.
int WmDaemon::markStepPending(ScheddStep* ss) {
    WmStep* step = ss->step;
    Step::state_code state = step->state();
    if (state != Step::STATE_IDLE && state != Step::STATE_UNEXPANDED && state != Step::STATE_SUBMISSION_ERR) {
        dprintfx(D_ALWAYS, "JOB_START: Step %s not marked idle.\n", ss->ssid.c_str());
        verifyJobStatus(ss);
        return -1;
    }
    // markStepRunning raises the dispatch count. A step that has run once therefore arrives with 1
    // and, without the restart flag, is completed instead of being run again; with 0 it passes.
    if (step->dispatchCount() >= 1 && !(step->stepVars()->flags() & StepVars::STEPVARS_FLAG_RESTART)) {
        completeNonRestartableJob(ss, MailCompleteNonrestartableJob);
        return -1;
    }
    if (step->flags() & Step::FLAG_NO_ALLOCATE) return 1;
    // Taken before the loop so that every machine gets the same answer, even if initDispatchUsage
    // adds usages along the way.
    bool first_dispatch = step->machineUsages().empty();
    for (int i = 0; i < ss->machineCount(); i++) {
        QvMachine* m = ss->machineAt(i);
        Status* status = ss->statusOf(m);
        // A machine without a Status for this step is passed over, and the rest are still made
        // Pending.
        if (status == nullptr) continue;
        ss->enqueueStep(dynamic_cast<ScheddMachine*>(m), status, Status::STATE_PENDING);
        ss->initDispatchUsage(m, status, first_dispatch);
    }
    requeueStep(ss, Step::STATE_PENDING);
    startPreserveStepThread(step);
    return 1;
}

// Makes sure the oldest version among the step's machines is known, where -1 stands for unknown.
// It tries the value at hand, then a local calculation, then waiting for machine updates, and last
// a query to the resource manager. Returns 1 once the version is known; otherwise the step is
// rejected and -1 returned.
int WmDaemon::updateStepOldestQVVersion(ScheddStep* ss, WmStep* step) {
    const char* sid = ss->ssid.c_str();
    if (step->oldestQVVersion() != -1) {
        dprintfx(D_ALWAYS, "the oldest_qv_version(%d) is routed in step %s from scheduler.\n",
                 step->oldestQVVersion(), sid);
        return 1;
    }
    dprintfx(D_ALWAYS, "the oldest_qv_version(%d) is not routed in step %s, and schedd calculates it.\n",
             step->oldestQVVersion(), sid);
    step->updateOldestQVVersion();
    if (step->oldestQVVersion() != -1) {
        dprintfx(D_ALWAYS, "the oldest_qv_version(%d) in step %s is calculated by schedd.\n",
                 step->oldestQVVersion(), sid);
        return 1;
    }
    bool timed_out = false;
    // Each wake-up may bring only some of the missing versions. As long as wake-ups keep coming,
    // the loop waits again with a fresh limit of 500 milliseconds; it ends at the first timeout or
    // other error.
    for (;;) {
        startd_upd_mtx.lock();
        int rc = startd_upd_cond.timed_wait(500);
        startd_upd_mtx.unlock();
        // The version is recalculated before the wait's result is looked at, so an update that
        // arrives just as the wait times out still counts.
        step->updateOldestQVVersion();
        if (step->oldestQVVersion() != -1) {
            dprintfx(D_ALWAYS, "schedd got all nodes versions for step %s, and oldest_qv_version is %d.\n", sid,
                     step->oldestQVVersion());
            return 1;
        }
        if (rc == 0) continue;
        if (rc == ETIMEDOUT) timed_out = true;
        else dprintfx(D_ALWAYS, "Condition::timed_wait() ret %d.\n", rc);
        break;
    }
    if (timed_out) {
        bool ask = false;
        startd_upd_mtx.lock();
        // The flag is shared between threads under startd_upd_mtx. The thread that finds it 0 sets
        // it and sends the query; a thread that finds it set does not ask again and only waits for
        // the answer.
        if (is_query_on_way == 0) {
            is_query_on_way = 1;
            ask = true;
        }
        startd_upd_mtx.unlock();
        if (ask) {
            dprintfx(D_ALWAYS, "query resmgr with unknown version startd nodes list.\n");
            // The query is sent with the mutex released, so that other threads can use the flag
            // and the condition meanwhile.
            step->ask_nodes_version_to_resmgr();
        }
        startd_upd_mtx.lock();
        // The flag is tested again because the mutex was free during the query. If the flag is
        // back to 0 there is nothing left to wait for, and waiting would waste the full two
        // seconds.
        if (is_query_on_way != 0) {
            dprintfx(D_ALWAYS, "waiting most 2 secs for the response from resmgr.\n");
            startd_upd_cond.timed_wait(2000);
        }
        startd_upd_mtx.unlock();
    }
    // The last calculation decides, whatever ended the waiting: a signal, a timeout or an error.
    step->updateOldestQVVersion();
    if (step->oldestQVVersion() == -1) {
        dprintfx(D_ALWAYS, "schedd could not know some nodes protocol version, and reject step %s.\n", sid);
        step->messages("\nThe job could not be started because of schedd does not know some nodes the QV version.");
        scheddRejectStep(ss);
        return -1;
    }
    dprintfx(D_ALWAYS, "schedd got the oldest_qv_verstion(%d), and step %s will be started.\n",
             step->oldestQVVersion(), sid);
    return 1;
}

// Chooses who gets the start order. A NO_ALLOCATE step has no machines to start, so at most the
// submitting host of an interactive job is told.
void WmDaemon::sendStartOrders(ScheddStep* ss, WmStep* step) {
    if (step->flags() & Step::FLAG_NO_ALLOCATE) {
        dprintfx(D_ALWAYS, "JOB_START: Step %s starting remove for NO_ALLOCATE job.\n", ss->ssid.c_str());
        Job* job = step->job();
        if (job != nullptr && job->step_type == Job::INTERACTIVE) tellISS(ss);
        return;
    }
    Vector<string> destinations;
    if (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) {
        // One order per cluster, so that each cluster's machines get that
        // cluster's maps.
        StepClusterSet::cursor_t c = nullptr;
        bool any = false;
        for (QvMCluster* cluster = step->firstStepCluster(c); cluster != nullptr; cluster = step->nextStepCluster(c)) {
            WmClusterAttribute* attribute = step->clusterAttribute(c);
            // Clusters without machines are skipped before the first-order mark is given, so the
            // mark goes to the first cluster that really gets an order.
            if (attribute == nullptr || attribute->machineStatus().size() == 0) continue;
            Vector<string> machines;
            MachineStatusSet::cursor_t mc = nullptr;
            for (QvMachine* m = attribute->machineStatus().next(mc); m != nullptr; m = attribute->machineStatus().next(mc))
                machines.insert(m->getName());
            // The master's cluster comes first (moveMasterMachineToFront).
            hierarchicalJobStart(ss, step, machines, any ? 0 : 1, cluster);
            any = true;
        }
        // If no cluster had machines, control falls through to one order for the step's startd
        // nodes.
        if (any) return;
        destinations = step->getStartdNodes();
    } else {
        // Machine 0, which tryToEnqueue treats as the master, goes in first when present, so the
        // list keeps the master at its head.
        for (int i = 0; i < ss->machineCount(); i++)
            if (ss->machineAt(i) != nullptr) destinations.insert(ss->machineAt(i)->getName());
    }
    hierarchicalJobStart(ss, step, destinations, 1, nullptr);
}

void WmDaemon::tellISS(ScheddStep* ss) {
    Job* job = ss->step->job();
    string host = job != nullptr ? job->submitHost() : string();
    // A null job gives an empty host and so a null machine. The return below therefore also
    // protects the later use of job->apiPort().
    Machine* m = host.empty() ? nullptr : Machine::get_machine(host.c_str());
    if (m == nullptr) {
        dprintfx(D_ALWAYS, "tellISS: Unable to queue APINotifyOutboundTx to %s.\n", host.c_str());
        return;
    }
    Machine::queueTransaction(m, "API", job->apiPort(), new APINotifyOutboundTransaction(ss), SockStream, 0);
    dprintfx(D_ALWAYS, "tellISS: Sending APINotifyOutboundTx to %s.\n", host.c_str());
}

// Takes back a step that cannot be started. An interactive step is not tried again: it becomes
// NotRun and the manager hears Removed. Any other step is counted against the reject limit and,
// unless cancelled there, returns to Idle for another order.
void WmDaemon::scheddRejectStep(ScheddStep* ss) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    Job* job = step->job();
    if (job != nullptr && job->step_type == Job::INTERACTIVE) {
        // A step already NotRun is not requeued a second time, but the API and the manager are
        // still told.
        if (step->state() != Step::STATE_NOTRUN) {
            dprintfx(D_ALWAYS, "QV: Step %s: state change %s(old)->%s(cur)->%s(new)\n", sid,
                     Step::stateName(step->previousState()), step->stateName(),
                     Step::stateName(Step::STATE_NOTRUN));
            requeueStep(ss, Step::STATE_NOTRUN);
        }
        tellAPI(ss);
        tellCM(ss, Step::STATE_REMOVED, (QvMCluster*)nullptr);
        return;
    }
    ss->reject_count++;
    // A count that is still not positive after the increment starts over at 1; for example -3
    // becomes -2 and then 1.
    if (ss->reject_count <= 0) ss->reject_count = 1;
    int max = stepRejectMax();
    // A negative maximum means no limit. With a maximum of 3, the first two rejections skip this
    // call and the third makes it; with 0 or 1 the first rejection already does. A true result
    // means the step was cancelled, so it must not be requeued.
    if (max >= 0 && ss->reject_count >= max && cancelOrHoldAtRejectLimit(ss)) return;
    requeueStep(ss, Step::STATE_IDLE);
    tellCM(ss, Step::STATE_REJECTED, (QvMCluster*)nullptr);
    if (step->ckptCmdPort() >= 0) tellCkptAPI(ss);
    startPreserveStepThread(step);
    notifyUser(ss, MailJobNotRunnable, Step::STATE_NOTRUN);
}

// Returns true only when the step was cancelled and the caller must stop. After a hold it returns
// false, and the caller goes on to requeue the step and report the rejection.
bool WmDaemon::cancelOrHoldAtRejectLimit(ScheddStep* ss) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    string text;
    if (stepRejectAction() == 0) {
        text.sprintf("Step %s is canceled because it has been rejected %d time(s).", sid, ss->reject_count);
        step->messages(onNewLine(text));
        dprintfx(D_ALWAYS, "REJECT_STEP: %s\n", text.c_str());
        completeNonRestartableJob(ss, MailMaxRejects);
        return true;
    }
    text.sprintf("Step %s is put in hold because it has been rejected %d time(s).", sid, ss->reject_count);
    step->messages(onNewLine(text));
    holdStep(ss, stepRejectHoldType() == 0 ? QV_HOLD_USER : QV_HOLD_SYSTEM);
    dprintfx(D_ALWAYS, "REJECT_STEP: %s\n", text.c_str());
    notifyUser(ss, MailMaxRejects, Step::STATE_REJECTED);
    // The count is cleared only after the messages have used it, and the step then has its full
    // number of rejections ahead of it again.
    ss->reject_count = 0;
    return false;
}

namespace {
// Whether every machine of the step reports Ready.
bool allMachinesReady(ScheddStep* ss) {
    // A machine without a Status counts as not ready. With no machines at all the loop does not
    // run and the answer is true.
    for (int i = 0; i < ss->machineCount(); i++) {
        Status* status = ss->statusOf(ss->machineAt(i));
        if (status == nullptr || status->state() != Status::STATE_READY) return false;
    }
    return true;
}
}  // namespace

// Can be called whenever a machine's state changes: it does nothing until the last machine is
// Ready, and then moves the step on to Starting.
void WmDaemon::tryToEnqueue(ScheddStep* ss) {
    WmStep* step = ss->step;
    const char* sid = ss->ssid.c_str();
    if (!allMachinesReady(ss)) return;
    // A step that is waiting to be preempted keeps that state, since Starting would overwrite the
    // pending preemption.
    if (step->state() != Step::STATE_PREEMPT_PENDING) requeueStep(ss, Step::STATE_STARTING);
    int mode = step->parallelMode();
    if (mode == Step::PARALLEL || mode == Step::PVM) {
        QvMachine* master = ss->machineAt(0);
        // This can happen even though all machines are ready, because an empty machine list also
        // passes that test.
        if (master == nullptr) {
            dprintfx(D_ALWAYS, "START_EXEC: Step %s cannot queue InitiateExecOutbound to %s.\n", sid,
                     "(no master machine)");
            return;
        }
        master->queueStartd(new InitiateExecOutboundTransaction(ss, 0, *this));
        dprintfx(D_ALWAYS, "START_EXEC: Step %s InitiateExecOutbound sent to Startd on %s.\n", sid,
                 master->getName().c_str());
    }
    preserveStep(step);
}

// Acts only for a parallel step that is not interactive, and like tryToEnqueue waits until all
// machines are Ready.
void WmDaemon::tryToSendMasterPort(ScheddStep* ss) {
    WmStep* step = ss->step;
    Job* job = step->job();
    if (job != nullptr && job->step_type == Job::INTERACTIVE) return;
    if (!allMachinesReady(ss) || step->parallelMode() != Step::PARALLEL) return;
    dprintfx(D_ALWAYS, "%s: Trying to send Master Port for step %s.\n", "void WmDaemon::tryToSendMasterPort(ScheddStep*)",
             ss->ssid.c_str());
    Vector<string> destinations;
    for (int i = 0; i < ss->machineCount(); i++)
        if (ss->machineAt(i) != nullptr) destinations.insert(ss->machineAt(i)->getName());
    sendMasterPort(ss, destinations);
}

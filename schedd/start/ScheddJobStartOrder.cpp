/*
 * Builds the start order for one step, sends it and handles the outcome. The constructor takes the
 * step reference and, by the oldest version among the machines, attaches either the job object or
 * a buffer made by buildJobBuffer. encode adds the cluster maps of a scale-across step to the base
 * order. Afterwards reportSuccess queues an event for the registered schedulers, or reportFailure
 * has the step vacated. An order made by the other constructor has no step, so encode,
 * reportSuccess and the destructor each test for null.
 */
#include "ScheddJobStartOrder.h"

#include "job/StepVars.h"
#include "sdo/QvSpecification.h"

#include <cstdlib>

#include "ScheddStep.h"
#include "TrimJobStepTx.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/UpdateStepRmEvent.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

ScheddJobStartOrder::ScheddJobStartOrder(WmStep* s, int target_is_master)
    : JobStartOrder(target_is_master), step(s) {
    step->get_ref("ScheddJobStartOrder::ScheddJobStartOrder(WmStep*, Boolean)");
    // Must be set before buildJobBuffer, which codes the job for this version.
    oldest_qv_version = step->oldestQVVersion();
    // One old machine decides for the whole step: with versions 219 and 220 the oldest is 219 and
    // the job object is used; with 220 throughout, the buffer is.
    if (oldest_qv_version <= 219) {
        dprintfx(D_JOB, "JOB_START: job buffer is disabled for step %s.\n", step->id().c_str());
        setJob(step->job());
    } else {
        dprintfx(D_JOB, "JOB_START: job buffer is enabled for step %s.\n", step->id().c_str());
        buildJobBuffer();
    }
    step_id = step->id();
}

ScheddJobStartOrder::~ScheddJobStartOrder() {
    if (step != nullptr) step->rel_ref("ScheddJobStartOrder::~ScheddJobStartOrder()");
}

void ScheddJobStartOrder::buildJobBuffer() {
    const char* label = "void ScheddJobStartOrder::buildJobBuffer()";
    Job* job = step->job();
    if (job == nullptr) return;
    // The trim transaction names the step and is made the thread's current transaction while the
    // job is coded; the previous one is kept so that it can be put back.
    TrimJobStepTx* trim = new TrimJobStepTx(step->id());
    trim->get_ref(label);
    Thread* thread = Thread::getThread();
    TransAction* previous = thread != nullptr ? thread->setTransaction(trim) : nullptr;
    // The caller holds the step lock: coding the job must not take it again.
    step->writeLockHolder(Thread::currentThreadId());
    datum data;
    data.dptr = nullptr;
    data.dsize = 0;
    bool ok;
    {
        // The inner scope destroys the stream before data is used below. The peer version and
        // route flag must be set before the job is routed, since they govern how it is coded.
        QvStream stream(&data, XDR_ENCODE);
        stream.peerVersion(oldest_qv_version);
        stream.routeFlag(routeWord(QV_XactSchedd, QV_XactBuf, HierarchicalJobBuffer));
        Element* element = job;
        // A failed route skips the close, and either failure leaves ok false. The result is looked
        // at only after the lock holder and the thread's transaction are restored, so both are
        // undone on failure too.
        ok = stream.route(element) && stream.close() == 1;
    }
    step->writeLockHolder(-1);
    if (thread != nullptr) thread->restoreTransaction(previous);
    trim->rel_ref(label);
    // The buffer is the memory stream's record as it stands, marks and
    // all: the machines read it back through a memory stream of their own.
    if (ok)
        setJobBuffer(data.dptr, data.dsize);
    else
        dprintfx(D_ALWAYS, "JOB_START: Cannot build the job buffer for step %s.\n", step->id().c_str());
    // Reached on success and failure alike; when nothing was allocated the pointer is still null,
    // which free accepts.
    free(data.dptr);
}

int ScheddJobStartOrder::encode(QvStream& stream) {
    const char* label = "virtual int ScheddJobStartOrder::encode(QvStream&)";
    if (!JobStartOrder::encode(stream)) return 0;
    // An order without a step, without a cluster name or for a step that is not scale-across is
    // complete with the base part.
    if (step == nullptr || cluster_name.empty() ||
        !(step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS))
        return 1;
    // Held until both maps are routed, because the pointers in maps lead into the step's own
    // attribute.
    step->shareLockStep(label, __LINE__);
    dprintfx(D_MULTICLUSTER, "%s: Routing buffers for scale across step %s.\n", label, step->id().c_str());
    int ok = 1;
    StepClusterSet::cursor_t c = nullptr;
    // stepCluster must run first: it sets the cursor that clusterAttribute then reads. A cluster
    // the step does not have gives a null attribute, so neither map is sent and the result is
    // still 1.
    WmClusterAttribute* attribute = step->stepCluster(cluster_name, c) != nullptr ? step->clusterAttribute(c) : nullptr;
    const datum* maps[] = {attribute != nullptr ? attribute->jobMap() : nullptr,
                           attribute != nullptr ? attribute->credMap() : nullptr};
    int ids[] = {QV_VarJobStartOrderJobMap, QV_VarJobStartOrderCredMap};
    // A failed route ends the loop through ok instead of returning, so the shared lock is released
    // on that path as well.
    for (int i = 0; i < 2 && ok; i++) {
        if (maps[i] == nullptr) continue;
        dprintfx(D_MULTICLUSTER, "%s: Routing %s for scale across step %s.\n", label, specification_name(ids[i]),
                 step->id().c_str());
        datum copy = *maps[i];  // routed as it is; the attribute keeps the bytes
        // The id goes ahead of its bytes; for an absent map neither is sent.
        ok = stream.route(ids[i]) && stream.route(copy);
    }
    step->unlockStep(label, __LINE__);
    return ok;
}

void ScheddJobStartOrder::reportSuccess() {
    const char* label = "virtual void ScheddJobStartOrder::reportSuccess()";
    if (step == nullptr) return;
    dprintfx(D_ALWAYS, "%s: Sending update_step_event to resource manager for %s\n", label, step->id().c_str());
    UpdateStepRmEvent* event = UpdateStepRmEvent::createNew();
    event->step(step);
    if (step->job() != nullptr) event->schedulerId(step->job()->schedulerId());
    SchedulerRegistrationManager& registrations = WmDaemon::theWmDaemon->_scheduler_registrations;
    // The event codes the step as it is queued, on the communique's thread,
    // while a status report may be changing the step's machine states under
    // the step lock: the coding holds the lock shared. Step lock before the
    // registrations' lock, as the status reports' events take them.
    step->shareLockStep(label, __LINE__);
    registrations.lock(label);
    registrations.queueEvent(event);
    registrations.unlock(label);
    step->unlockStep(label, __LINE__);
}

void ScheddJobStartOrder::reportFailure() {
    const char* label = "HierarchicalJobStartFailed";
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    // Looked up by step_id, not through the step member, so this also works for an order that
    // holds no step.
    ScheddStep* ss = daemon->findStep(step_id, label);
    if (ss == nullptr) {
        dprintfx(D_ALWAYS, "%s: The schedd Step is not found for the step (%s).\n", label, step_id.c_str());
        return;
    }
    if (ss->step == nullptr) {
        dprintfx(D_ALWAYS, "%s: The Step object is not found for the step (%s).\n", label, step_id.c_str());
    } else {
        int error = 0;
        // Only the first failed machine is read, and only for the log: the vacate below is started
        // whether or not that machine is known.
        string name = getErrorMachine(0, error);
        if (Machine::find_machine(name.c_str()) != nullptr)
            dprintfx(D_ALWAYS, "The Step (%s) is being rejected due to error(%s) on node (%s).\n",
                     step_id.c_str(), hicErrorString(error).c_str(), name.c_str());
        else
            dprintfx(D_ALWAYS, "%s: The Machine object for machine(%s) is NOT found for step %s.\n", label,
                     name.c_str(), step_id.c_str());
        Vector<string>* ids = new Vector<string>();
        ids->insert(step_id);
        daemon->startForceVacates(ids, label);
    }
    // Pairs with findStep and is reached on both branches, including the one without a Step
    // object.
    ss->rel_stepRef(label);
}

/*
 * Builds the job-queue daemon's process object, creates its spool stores and runs its listeners.
 * The constructor installs the factories for the daemon's own record types, config makes the
 * stores, and startThreads reads them back before it starts the listener threads, so that requests
 * meet the restored jobs. The queue and listener overrides run the framework's version first, then
 * do the same for the job-update queue or for the status and SSL listeners.
 */
#include "WmDaemon.h"

#include <sys/stat.h>

#include <cstring>

#include "QvConfigSchedd.h"
#include "ScheddJob.h"
#include "ScheddJobCmd.h"
#include "ScheddJobStartOrder.h"
#include "remotejob/RemoteJobInboundTransaction.h"
#include "ScheddMachine.h"
#include "ScheddMasterPort.h"
#include "ScheddStep.h"
#include "WmJob.h"
#include "WmStep.h"
#include "ScheddCommandTable.h"
#include "config/Configuration.h"
#include "fwork/CMStreamQueue.h"
#include "fwork/DaemonNames.h"
#include "job/SchedulerRegistration.h"
#include "sdo/ContextFactory.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/FairShare.h"
#include "util/FairShareHashtable.h"
#include "util/FairShareQueue.h"
#include "util/JobQueue.h"
#include "util/ReservationQueue.h"

WmDaemon* WmDaemon::theWmDaemon = nullptr;

namespace {

const char* const JOB_UPDATE_QUEUE_LABEL = "WmDaemon::negotiator_job_update_queue";

// The key is a bare id string, not a record, so a lookup needs no dummy element. Order is by
// bytes, not by number: "host.10" sorts before "host.9".
int ss_compare(void* element, void* key) {
    return strcmp(static_cast<ScheddStep*>(element)->ssid.c_str(),
                  static_cast<string*>(key)->c_str());
}

int sj_compare(void* element, void* key) {
    return strcmp(static_cast<ScheddJob*>(element)->_job->id().c_str(),
                  static_cast<string*>(key)->c_str());
}

int reservation_id_compare(void* element, void* key) {
    return strcmp(static_cast<Reservation*>(element)->id().c_str(),
                  static_cast<string*>(key)->c_str());
}

// O_RDWR | O_CREAT: the stores are made when missing.
const int STORE_FLAGS = 66;
const int STORE_MODE = 0660;

// The stores are created with the umask 0, on the main thread at start-up.
struct ZeroUmask {
    // The umask belongs to the whole process and would cut the store mode: under 022, 0660 would
    // become 0640.
    mode_t saved = umask(0);
    ~ZeroUmask() { umask(saved); }
};

}  // namespace

// Members are built in declaration order, which puts each tree before its path, ckpt_cleanup_lock
// before the timer that uses it, and startd_upd_mtx before its condition.
WmDaemon::WmDaemon(int flag)
    : QvNetProcess(flag),
      globalScheddTreeLock(1, 0),
      globalScheddReservationTreeLock(1, 0),
      count_lock(1, 0),
      ckpt_cleanup_lock(1, 0),
      globalScheddReservationTree(reservation_id_compare),
      globalScheddReservationTreePath(globalScheddReservationTree),
      globalScheddStepTree(ss_compare),
      globalScheddStepTreePath(globalScheddStepTree),
      globalScheddJobTree(sj_compare),
      globalScheddJobTreePath(globalScheddJobTree),
      ckpt_cleanup_timer(ckpt_cleanup_lock),
      spoolErrorLock(1, 0),
      indexST_lock(1, 0),
      sendResetCM_lock(1, 0),
      sendResetResmgr_lock(1, 0),
      startd_upd_cond(startd_upd_mtx) {
    theWmDaemon = this;
    // These hooks must be in place before the first record is made, since code of this daemon
    // casts tree elements and machines to its own subclasses.
    Machine::install(allocateMachine);
    Job::install(WmJob::createWmJob);
    Step::install(WmStep::createWmStep);
    // What comes back in a hierarchical failure report is the daemon's own.
    JobStartOrder::install(ScheddJobStartOrder::allocScheddJobStartOrder);
    HierJobCmd::install(ScheddJobCmd::allocScheddJobCmd);
    HierMasterPort::install(ScheddMasterPort::allocScheddMasterPort);
    ContextFactory::add_context_allocator(QV_SchedulerRegistrationType, []() -> Context* {
        return SchedulerRegistration::createNew();
    });
    // A scale-across step's cluster attributes are the daemon's own.
    ContextFactory::add_context_allocator(QV_WmClusterAttributeType,
                                          []() -> Context* { return WmClusterAttribute::createNew(); });
    globalScheddFairShareHashtable = new FairShareHashtable("globalScheddFairShareHashtable");
    negotiator_job_update_queue = new CMStreamQueue();
    negotiator_job_update_queue->get_ref(JOB_UPDATE_QUEUE_LABEL);
    RemoteJobInboundTransaction::InboundRemoteJobList::init();
}

WmDaemon::~WmDaemon() {
    // Timers stop first, because one that fired later could reach the queues and stores deleted
    // below.
    stopTimers();
    _ras_timer.update_interval(0);
    _ras_timer.wait_till_inactive();
    negotiator_job_update_queue->rel_ref(JOB_UPDATE_QUEUE_LABEL);
    negotiator_job_update_queue->deleteQueue();
    // A store that config never made is still null here, and deleting null does nothing.
    delete jobQueue;
    delete reservationQueue;
    delete fairshareQueue;
    delete globalScheddFairShareHashtable;
    // A later daemon object would have replaced the pointer, and its registration must survive
    // this one's end.
    if (theWmDaemon == this) theWmDaemon = nullptr;
}

int WmDaemon::initialize(int argc, char** argv) {
    // A framework failure is handed on unchanged, and no command is registered then.
    int rc = QvNetProcess::initialize(argc, argv);
    if (rc != 0) return rc;
    registerScheddCommands(*commandTable());
    return 0;
}

void WmDaemon::config() {
    init_params();
    if (spoolDirectory().empty()) {
        dprintfx(D_ALWAYS, "%s: SPOOL is not set: the daemon cannot run without a spool directory.\n",
                 myName());
        // This is the member exit, not the C library's: it runs the orderly shutdown with code 1
        // and never returns, so no store is opened on an empty path.
        exit(1);
    }
    init_spool();
    if (FairShare::isOn()) FairShare::printData("Schedd::config");
    // The order decides the file calls used: at first start jobQueue is still null for the
    // reservation and job stores, which get the system's, while the fair-share store takes the job
    // store's.
    createReservationQueue();
    createJobQueue();
    createFairShareQueue();
    const char* stars = "************************************************";
    dprintfx(D_ALWAYS, "%s\n", stars);
    dprintfx(D_ALWAYS, "**          QUIVR_SCHEDD STARTING UP          **\n");
    dprintfx(D_ALWAYS, "%s\n", stars);
    dprintfx(D_ALWAYS, "\n");
}

StoreFiles* WmDaemon::spoolFiles() {
    // The job store's once it exists, so the spool files share its seam.
    return jobQueue != nullptr ? jobQueue->storeFiles() : StoreFiles::system();
}

void WmDaemon::createReservationQueue() {
    ZeroUmask exact;
    reservationQueue = new ReservationQueue(spoolDirectory().c_str(), STORE_FLAGS, STORE_MODE,
                                            setSpoolError, spoolFiles());
}

void WmDaemon::createJobQueue() {
    ZeroUmask exact;
    jobQueue = new JobQueue(spoolDirectory().c_str(), STORE_FLAGS, STORE_MODE, setSpoolError,
                            spoolFiles());
}

void WmDaemon::createFairShareQueue() {
    ZeroUmask exact;
    fairshareQueue = new FairShareQueue(spoolDirectory().c_str(), STORE_FLAGS, STORE_MODE,
                                        setSpoolError, spoolFiles());
}

void WmDaemon::startThreads() {
    Thread::bypass_controllled_threads = 1;
    readReservationQueue();
    readJobQueue();
    readFairShareQueue();
    if (!qv_simulator) startHostnameThread();
    startStreamConnectionThread();
    startStatusListener();
    if (ssl_security != nullptr) startSslListener();
    listeners_started = true;
    requestRemoteCMContacts();
    init_wakeup_timers();
    Thread::synchronize();
    // The managers are reset last, when the stores are read and the listeners started, so that a
    // quick answer finds the daemon ready.
    resetCM();
    resetResMgr();
}

Machine* WmDaemon::allocateMachine() { return new ScheddMachine(); }

void WmDaemon::startStatusListener() {
    // Port and service must be set before the thread starts, as it works from this record; the
    // record is a member and so outlives this call.
    scheddStatusStreamListenInfo.setPort(statusPort());
    scheddStatusStreamListenInfo.setService(ScheddStatusService);
    startStreamConnectionThread(&scheddStatusStreamListenInfo);
}

void WmDaemon::startSslListener() {
    // The local shared pointer keeps this configuration alive while it is read, even if a reread
    // replaces it. Without one, the port is derived from an empty cluster name.
    std::shared_ptr<const Configuration> config = configuration();
    scheddSslStreamListenInfo.setPort(QvMachine::clusterTlsPort(config ? config->text("CLUSTER_NAME") : string()));
    scheddSslStreamListenInfo.setService(ScheddSslService);
    scheddSslStreamListenInfo.securityMethod(SEC_SSL);
    startStreamConnectionThread(&scheddSslStreamListenInfo);
}

const char* WmDaemon::myName() { return scheddName; }
const char* WmDaemon::myDCEName() { return scheddName_DCE; }
const char* WmDaemon::netprocessService() { return ScheddService; }

QvConfig* WmDaemon::allocateConfig() { return new QvConfigSchedd(); }

int WmDaemon::switchTableIndex() {
    // The lock makes each caller's index distinct; the value before the increment is returned, so
    // the first calls get 0, 1, 2.
    SEM_WRITE_LOCK(indexST_lock, "indexST_lock");
    int index = indexST++;
    SEM_UNLOCK(indexST_lock, "indexST_lock");
    return index;
}

void WmDaemon::init_queues() {
    QvNetProcess::init_queues();
    negotiator_job_update_queue->setParameters(NegotiatorService, negotiatorPort(), AfInet,
                                               SockStream);
    // A repeated call refreshes the parameters and the machine but must not initialize the queue
    // again.
    if (!job_update_queue_started) {
        negotiator_job_update_queue->initQueue();
        job_update_queue_started = true;
    }
    negotiator_job_update_queue->setMachine(centralManager());
}

void WmDaemon::reset_cm_queues(Machine* newcm) {
    QvNetProcess::reset_cm_queues(newcm);
    // Without this, job updates would still go to the former central manager while the framework's
    // queues had moved on.
    negotiator_job_update_queue->setMachine(newcm);
}

void WmDaemon::drainNegotiator() {
    QvNetProcess::drainNegotiator();
    negotiator_job_update_queue->drain();
}

void WmDaemon::wakeUpListenSockets() {
    // Wake the listeners before calling waitForListenSockets, which could otherwise wait on a
    // thread still blocked for a connection.
    QvNetProcess::wakeUpListenSockets();
    scheddStatusStreamListenInfo.wakeUpListenThread();
    scheddSslStreamListenInfo.wakeUpListenThread();
}

void WmDaemon::waitForListenSockets() {
    QvNetProcess::waitForListenSockets();
    scheddStatusStreamListenInfo.waitTillInactive();
    scheddSslStreamListenInfo.waitTillInactive();
}

// The job-queue daemon's one process object (theWmDaemon). It starts under
// the framework's main loop: initialize fills the command table, config
// reads the settings and makes the three spool stores, startThreads opens
// the main and status listeners, arms the timers and resets the central
// manager and the resource manager. SIGHUP rereads the configuration and
// SIGTERM, SIGINT or SIGQUIT end the daemon in order (shutdown).
//
// Locks, in the order they are taken: the configuration lock (shared by
// every transaction, exclusive in the reconfiguration and the shutdown),
// then the tree locks, then count_lock; the switch-index and reset locks
// are leaves.
#ifndef QV_SCHEDD_WM_DAEMON_H
#define QV_SCHEDD_WM_DAEMON_H

#include <atomic>
#include <functional>
#include <vector>

#include "CkptCleanupTimer.h"
#include "ContextTimer.h"
#include "ScheddState.h"
#include "fwork/InetListenInfo.h"
#include "fwork/QvNetProcess.h"
#include "job/JobKeys.h"
#include "job/QvHoldParms.h"
#include "job/Reservation.h"
#include "job/SchedulerRegistrationManager.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "thread/Condition.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "util/BTrees.h"
#include "util/RASModuleTimer.h"
#include "util/String.h"
#include "util/UiList.h"

class CMStreamQueue;
class ClusterInfo;
class HierarchicalCommunique;
class ScheddMachine;
class Status;
class JobHistoryFile;
class ReservationHistoryFile;
class QvMakeReservationParms;
class ScheddJob;
class ScheddStep;
class SimulatorTimeDelayQueue;
class WmJob;
class WmStep;
class FairShareData;
class FairShareHashtable;
class FairShareQueue;
class Job;
class JobQueue;
class Mailer;
class QueryInboundTransaction;
class QvMachine;
class QvMCluster;
class QvStream;
class ReservationQueue;
class StoreFiles;
class TransAction;

class WmDaemon : public QvNetProcess {
public:
    explicit WmDaemon(int daemon_flag);
    ~WmDaemon() override;

    static WmDaemon* theWmDaemon;

    // ---- start-up (the framework calls them in this order) ----
    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void startThreads() override;
    void init_params() override;

    // ---- the end ----
    // Keeps `rc` for the shutdown and runs it; never returns.
    void exit(int rc) override;
    // The orderly end (also the end of a fatal start-up error); a second
    // call while one runs ends the process at once. Never returns.
    void shutdown() override;

    // ---- signals ----
    void handleSigterm() override;
    void handleSigquit() override;
    void handleSigint() override;
    void handleSighup() override;

    // ---- identity and settings ----
    const char* myName() override;
    const char* myDCEName() override;
    const char* myDebugName() override { return "schedd_debug"; }
    const char* netprocessService() override;
    int netprocessStreamPort() override { return configuredInt("SCHEDD_STREAM_PORT", 9605); }
    int netprocessDgramPort() override { return 0; }
    int statusPort() { return configuredInt("SCHEDD_STATUS_PORT", 9606); }
    // The log hooks read SCHEDD_LOG, SCHEDD_DEBUG, MAX_SCHEDD_LOG,
    // SCHEDD_LOG_BUFFER_SIZE and TRUNC_SCHEDD_LOG_ON_OPEN.
    const char* logTag() override { return "SCHEDD"; }
    QvConfig* allocateConfig() override;
    int switchTableIndex() override;
    void init_queues() override;
    void reset_cm_queues(Machine* newcm) override;
    void drainNegotiator() override;
    void wakeUpListenSockets() override;
    void waitForListenSockets() override;

    string ckptCleanupProgram() { return configuredText("CKPT_CLEANUP_PROGRAM", ""); }
    int ckptCleanupInterval() { return configuredInt("CKPT_CLEANUP_INTERVAL", 0); }
    int scheddInterval() { return configuredInt("SCHEDD_INTERVAL", 120); }
    string logDirectory() { return configuredText("LOG_DIRECTORY", ""); }

    // ---- timers ----
    void init_wakeup_timers();

    // ---- queries of the commands ----
    void queryAllCmd(QvStream& stream, QueryInboundTransaction* query);
    void queryIdCmd(QvStream& stream, QueryInboundTransaction* query);
    void queryCmd(QvStream& stream, QueryInboundTransaction* query);
    // The integer element 9 and the end of the record; 0 on failure.
    int sendEndingInteger(QvStream& stream);

    // ---- the spool stores, read back at start-up ----
    void readReservationQueue();
    void readJobQueue();
    void readFairShareQueue();
    void doScanQueueJob(Job* job);
    void requeueAllSteps();
    // The stores' scan and old-format migration callbacks.
    static int jobFromSpool(Job* job);
    static int reservationFromSpool(Reservation* reservation);
    static int jobFromOldSpool(Job* job);
    static int reservationFromOldSpool(Reservation* reservation);
    static int fairsharedataFromOldSpool(FairShareData* data, FairShareHashtable* table);

    // ---- spool failure, drain and resume ----
    // The stores' error callback: a failed spool access.
    static void setSpoolError(const char* function);
    void sendSpoolFailureMail(const char* function);
    void sendSpoolRecoveryMail();
    // `from_spool_error`: the daemon's own drain on a spool failure.
    void drainCommand(bool from_spool_error);
    void flushCommand();
    void resumeCommand();
    // Drops every transaction queued to `host` and has each step filed on
    // it vacated on its machines; an unknown host is only logged.
    void purgeCommand(const char* host);
    static void queueVacateOrder(ScheddStep* ss);
    // No step running, pending, starting or remove pending (count_lock).
    bool scheddIsIdle();

    // ---- the managers ----
    void resetCM();
    // Queues `t` on negotiator_job_update_queue, the ordered queue of job
    // updates, for the current central manager: 1. With none known, logs
    // that and returns 0; like the framework's queue operations it takes
    // `t` either way (what it does not queue it releases).
    int queueJobUpdateToNegotiator(OutboundTransAction* t);
    void resetResMgr();
    void updateCentralManager();
    // The central manager has not answered for `timeout` seconds: above the
    // framework's silence limit, the master of this machine is told (66).
    void cmRecovery(string central_manager, int timeout) override;
    void updateResourceManager();
    // Copies the counts, the step total and the state into the own machine
    // record (under count_lock).
    void updateQvMachine();
    QvMachine* ownMachine();
    // This machine's name, empty before the machine is known.
    string ownMachineName();
    // The next job number of the job store (advanced), -1 on error.
    int createCluster();

    // ---- jobs taken over from a failed job-queue daemon's spool ----
    // Ask for a reset of the central manager and of the resource manager,
    // sent once the last job of the move is done (each under its lock).
    void pleaseSendResetCM();
    void pleaseSendResetResmgr();
    // Tells the start daemon of every machine of the job's active steps
    // that this daemon manages the job now, counting the steps and
    // machines that owe an answer. The job record is locked by the caller.
    void sendMoveSpoolStartdUpdates(WmJob* job, int last_job);
    // A machine missed the update: the step is forced idle, removed or
    // rejected there by its state, and the machine counts as answered.
    // Takes the job record's lock, then the step's.
    void moveSpoolStartdRecovery(const string& step_id, QvMachine* machine);
    // Once no step owes an answer: the deferred resets after the last job,
    // the interactive job's ZOR process told, the result 0 to the command.
    // The job record is locked by the caller.
    void checkMoveSpoolStartdCompletion(WmJob* job, int last_job);
    // The result of one moved job to the command that moves it.
    void sendMoveSpoolResult(WmJob* job, int rc, const string& message, int delete_job);
    // A moved job that is not kept: its spool files and its records go.
    void dropMovedJob(WmJob* job);
    // Writes every job of this daemon's own scheduler on `stream` (route
    // word 0x23000019), each under its job's shared lock; their count.
    int sendAllJobs(QvStream& stream);
    void requestRemoteCMContacts();
    // ---- scale-across steps (scaleacross/) ----
    // 109 from a central manager of a participating cluster: its machines
    // for the step, stored in the cluster's attribute; the last cluster's
    // starts a step being dispatched. The acknowledgement's send result.
    int receiveLocalResources(QvStream& stream, Machine* cm, TransAction* tx);
    // 110: the clusters not named leave the step (and are told REMOVED);
    // the step starts once every cluster has sent its machines, else it
    // waits with the scale-across timer armed. The caller holds the step lock.
    int dispatchScaleAcross(QvStream& stream, ScheddStep* ss, WmStep* step, Vector<string>& clusters);
    // The start once every cluster is ready; -1 (the step vacated) when
    // their dispatch times differ.
    int startScaleAcrossStep(ScheddStep* ss, WmStep* step);
    // The framework's hooks: the cluster's central manager reachable or not.
    void startClusterUpThread(QvMCluster* cluster) override;
    void startClusterDownThread(QvMCluster* cluster) override;
    // Announces a newly arrived job of the built-in scheduler to the central
    // manager (JobNew, code 7), holding a reference on the job until sent.
    // 1 when queued; 0 when not, logged and the reference given back.
    int queueJobNew(Job* job, ScheddJob* schedd_job);

    // ---- step reports (the caller holds the step lock) ----
    // A step of this daemon's own scheduler (an empty id is one).
    static bool isOwnSchedulerJob(Job* job);
    // The state to the local central manager (`cluster` null) or to
    // another cluster's. A state without a report code is logged and not
    // reported. A step of an outside scheduler is never reported.
    void tellCM(ScheddStep* ss, Step::state_code state, QvMCluster* cluster);
    // The running report (99 after a resume, else 9).
    void tellCM(ScheddStep* ss, Step::state_code state, Step::state_code old_state);
    void tellCM(ScheddStep* ss, Step::state_code state, int completion, QvMCluster* cluster);
    void tellCM(ScheddStep* ss, Step::state_code state, string& rejectMach, QvMCluster* cluster);
    // The matching report to every scale-across cluster of the step.
    void tellClusterCMs(ScheddStep* ss, Step::state_code state);
    void tellClusterCMs(ScheddStep* ss, Step::state_code state, int completion);
    void tellClusterCMs(ScheddStep* ss, Step::state_code state, string& rejectMach);
    // Counts a local report under count_lock, logs and queues it.
    void doTellCM(OutboundTransAction* t, ScheddStep* ss, Step::state_code state);
    // The step's state to its interactive job's submitting program.
    void tellAPI(ScheddStep* ss);
    // A waiting checkpoint requester learns the step ended first.
    void tellCkptAPI(ScheddStep* ss);
    // The job log record of a step's change driven by `driver` ("user
    // command" or "system event") to a state named `new_state`.
    void writeStepJobLog(ScheddStep* ss, const char* driver, const char* new_state,
                         const std::vector<string>& details);

    // ---- the step state machine (the caller holds the step lock) ----
    // A report that came for machine `m`, whose Status in the step is up to
    // date: records it and hands it to updateJobStatus.
    void jobStatusCommand(QvMachine* m, ScheddStep* ss);
    // The same for a state forced on machine `m`'s `status`.
    void jobStatusCommand(ScheddStep* ss, QvMachine* m, Status* status);
    // Thread body: jobStatusCommand under the step lock, then gives back
    // the step reference the starter took.
    static void startJobStatusCommand(void* ss, void* m);
    // Machine i reported `s`: the handler of the step's state, then the
    // co-scheduled steps, the drain and the outside schedulers. 1.
    int updateJobStatus(ScheddStep* ss, Status::state_code s, int i);
    // An order to machine i cancelled instead of being sent again.
    int purgeComplete(ScheddStep* ss, int i) { return updateJobStatus(ss, Status::STATE_COMPLETED, i); }
    int purgeIdle(ScheddStep* ss, int i) { return updateJobStatus(ss, Status::STATE_VACATED, i); }
    int purgeRemove(ScheddStep* ss, int i) { return updateJobStatus(ss, Status::STATE_REMOVED, i); }
    int purgeReject(ScheddStep* ss, int i) { return updateJobStatus(ss, Status::STATE_REJECTED, i); }
    // One handler per step state: what machine i's report `s` does.
    void handleIdle(ScheddStep* ss, Status::state_code s);
    void handlePending(ScheddStep* ss, Status::state_code s, int i);
    void handleStarting(ScheddStep* ss, Status::state_code s, int i);
    void handleRunning(ScheddStep* ss, Status::state_code s, int i);
    void handleCompletePending(ScheddStep* ss, Status::state_code s, int i);
    void handleRejectPending(ScheddStep* ss, Status::state_code s, int i);
    void handleRemovePending(ScheddStep* ss, Status::state_code s, int i);
    void handleVacatePending(ScheddStep* ss, Status::state_code s, int i);
    void handlePreempted(ScheddStep* ss, Status::state_code s, int i);
    void handlePreemptPending(ScheddStep* ss, Status::state_code s, int i);
    void handleResumePending(ScheddStep* ss, Status::state_code s, int i);
    // A migrating step: pending or running (23, 24), paused (25),
    // terminating (26).
    void handleMigrateRunning(ScheddStep* ss, Status::state_code s, int i);
    void handleMigratePaused(ScheddStep* ss, Status::state_code s, int i);
    void handleMigrateTerminating(ScheddStep* ss, Status::state_code s, int i);
    // The end of a machine's part that most handlers share (complete,
    // reject, removed, down, vacated, canceled); false for any other state.
    bool handleMachineEnd(ScheddStep* ss, Status::state_code s, int i);
    // Machine i's last messages into the step's.
    void setStepMessages(ScheddStep* ss, int i);
    // The step's machines still Pending become Ready, then handleStarting.
    void switchToStarting(ScheddStep* ss, Status::state_code s, int i);
    // Running once the master runs (batch) or every machine is Ready
    // (interactive): the dispatch count, the job log, the network count,
    // the API, the central manager, the mail and the store.
    void markStepRunning(ScheddStep* ss);
    // Preempted once every machine is.
    void switchToPreempted(ScheddStep* ss);
    // A preempted or resuming step back to Pending or Running by its
    // machines' states.
    void resumeStep(ScheddStep* ss);
    // The outcomes the handlers call; virtual so that the state machine's
    // tests can see which one a report leads to.
    virtual void rejectStep(ScheddStep* ss, int i);
    virtual void removeStep(ScheddStep* ss, int* sig);
    virtual void handleCompletion(ScheddStep* ss);

    // ---- the job-state log a job may ask for in its environment ----
    // One line for the step's new `state` appended to the file the
    // environment names, opened as the job's owner and only when it is a
    // regular file. With the step lock held.
    void writeGlobusLogFile(ScheddStep* ss, Step::state_code state);
    // The job state the line gives for a step state (1 pending, 2 active,
    // 4 failed, 8 done, 16 suspended).
    static int globusState(Step::state_code state);

    // ---- holds through the central manager ----
    void holdStep(ScheddStep* ss, QvHoldType type);
    void holdJob(string& job_id, QvHoldType type);
    // Stamps `parms` (command, type, sender, time, verification data) and
    // queues the request to the central manager; the caller keeps its
    // reference.
    void sendHoldCmd(QvHoldParms* parms, QvHoldType type);

    // ---- the central manager's orders on one step ----
    void jobFlagsCommand(QvStream& stream);
    void jobPrioCommand(QvStream& stream);
    void jobEligibleCommand(QvStream& stream);
    // Not runnable (65): a batch step ends NotRun on the completion
    // thread, an interactive one is set NotRun and its API port told.
    void jobNotrunCommand(QvStream& stream);
    // Terminate (133): remove, vacate, hold and vacate, or nothing.
    void jobTerminateCommand(QvStream& stream);
    // With the step lock, a terminate request's work on one step: `user`
    // (who asked) into its messages, an interactive step removed whatever
    // `type` asks, then by the type (TerminateType_t) remove or vacate
    // with `sig` (null: no signal), or a user or system hold and a vacate.
    // The type acted on; a signal or an unknown type is left to the
    // caller.
    int terminateStep(ScheddStep* ss, int type, const string& user, int* sig);
    // With the step lock: the abort of the step's checkpoint to the start
    // daemon of its first machine.
    void sendCkptAbort(ScheddStep* ss);
    // The API's idle (205) and delete (204) orders: the job's owner, an
    // administrator or a daemon may give them; the acting user is the
    // connection's verified one.
    void jobIdleCommand(QvStream& stream);
    void jobDeleteCommand(QvStream& stream);
    // Whether the connection of `stream` may act on a job of `owner` for
    // the `requested` user.
    static bool mayActOnJob(QvStream& stream, const string& requested, const string& owner);
    // The user name of the job's owner; empty without a credential.
    static string jobOwner(Job* job);
    // The step ids an API order's `id` names: the id of a step, or a job's
    // steps in the job's order. False (logged under `order`) when the id
    // is none or names no job held here.
    bool orderStepIds(string& id, const char* order, std::vector<string>& ids);

    // ---- the job programs' requests through the API ----
    // A job id and its submission time (72, 89), answered with one int, -1
    // for every failure: whether the job is held with that time, and the
    // completion of an interactive job, given only for the job's owner
    // (the connection's verified user), an administrator or a daemon.
    void jobCheckRequest(QvStream& stream);
    void completeJobRequest(QvStream& stream);
    // 0 when job `job_id` is held here with that submission time, else -1.
    int jobCheckCommand(string& job_id, time_t submission_time);
    // The step control (220): remove, vacate, hold or signal a step or each
    // step of a job, for the job's owner, an administrator or a daemon;
    // one answer per step, a refusal (-3) the last.
    void jobControlSignalCommand(QvStream& stream);

    // ---- preempt and resume ----
    // The central manager's (95, 96; acknowledged 1 before the work) and
    // the resource-manager API's (222, 221; answered after it).
    void jobPreemptCommand(QvStream& stream);
    void jobResumeCommand(QvStream& stream);
    void jobControlPreemptCommand(QvStream& stream);
    void jobControlResumeCommand(QvStream& stream);
    // With the step lock: the step Preempt Pending (or Resume Pending), the
    // order to every machine of its machine list, the preemption recorded
    // (or the preempting id cleared) and the step stored.
    void preemptStep(ScheddStep* ss, const string& preempting, int adapter_preemptable);
    void resumePreemptedStep(ScheddStep* ss);
    // `command` (95 or 96) down the hierarchy to the step's machines in
    // machine-list order.
    void sendPreemptOrder(ScheddStep* ss, int command, int adapter_preemptable);

    // ---- the start of a step ----
    // The central manager's start order (3, 110): reads it, answers it.
    void jobStartCommand(QvStream& stream);
    // Decodes the step body of an order into a scratch step of its own, so
    // that no live step is touched by a broken body: the step with one
    // reference under `label` for the caller, or null when the body could
    // not be read whole.
    WmStep* decodeScratchStep(QvStream& stream, const char* label);
    // decodeScratchStep, then every decoded field taken over into `live`.
    // 1 on success.
    int decodeStepInto(QvStream& stream, WmStep* live);
    // With the step lock held: -1 refused or rejected, -4 no job key,
    // else positive.
    int initiateStepStart(ScheddStep* ss, WmStep* step);
    int markStepPending(ScheddStep* ss);
    // A checkpointable parallel step's job id, its checkpoint host, and its
    // checkpoint directory and job-id file (made as the owner, the step
    // lock given up meanwhile; read back at a restart). 0, or -1 with the
    // step rejected.
    int prepareStasisnetStep(ScheddStep* ss, WmStep* step);
    // 1 once the step's oldest machine version is known, -1 (rejected)
    // when it cannot be learned.
    int updateStepOldestQVVersion(ScheddStep* ss, WmStep* step);
    void sendStartOrders(ScheddStep* ss, WmStep* step);
    // The APINotify to the interactive job's submitting program.
    void tellISS(ScheddStep* ss);
    // With the step lock, on each machine's new status: once every machine
    // is Ready the step moves to Starting, a parallel or PVM step's master
    // machine gets InitiateExec (64) and the step is stored.
    void tryToEnqueue(ScheddStep* ss);
    // With the step lock: an MPICH master's port to all the step's
    // machines once every one is Ready.
    void tryToSendMasterPort(ScheddStep* ss);

    // ---- hierarchical orders to a step's machines ----
    // One start order to `destinations`; the send runs on a thread of its
    // own and reports to the order's callbacks.
    void hierarchicalJobStart(ScheddStep* ss, WmStep* step, Vector<string>& destinations,
                              int target_is_master, QvMCluster* cluster);
    // The master port (ScheddStep::master_port) to `destinations`.
    void sendMasterPort(ScheddStep* ss, Vector<string>& destinations);
    // A job command to `destinations` on a communique of its own.
    void sendHierJobCmd(string& step_id, int command, Vector<string>& destinations,
                        Vector<string>* not_sent, time_t dispatch_time, int* signal);
    // A job command on `hc`, which the caller built (destinations set);
    // the communique is consumed.
    void sendHierJobCmd(HierarchicalCommunique* hc, string& step_id, int command,
                        Vector<string>* not_sent, time_t dispatch_time, int adapter_preemptable,
                        int* signal);
    // With the step lock: `command` to those of the step's machines that
    // need it (one order per machine set). 1 when none needed it, 0 when
    // an order was sent.
    int sendCommands(ScheddStep* ss, WmStep* step, int command, int* signal);
    // Sorts one machine for `command` by its status: into `destinations`,
    // into `not_sent`, or neither, requeueing its status where the command
    // settles it here. 1 or 0 as sendCommands adds them up.
    int getDestinationNodes(int command, ScheddStep* ss, ScheddMachine* m, Status* status,
                            Vector<string>& destinations, Vector<string>& not_sent);
    // The barrier's removal (16) to all the step's machines; always 1.
    int sendRemoveBarrier(WmStep* step);
    // Whether a vacate event is recorded for the step's machines.
    bool detailedAccounting(WmStep* step);
    // The machine's index in the step's machine list, -1 when not there.
    static int machineIndex(ScheddStep* ss, QvMachine* m);
    // forceVacatesThread on `ids` (the thread owns them); a thread that
    // cannot start is logged by `caller` and the list freed.
    void startForceVacates(Vector<string>* ids, const char* caller);
    // Vacates each named step under its lock.
    static void forceVacatesThread(void* ids);

    // The kinds of mail about a step.
    enum MailId {
        MailCompleteNonrestartableJob = 0,
        MailJobTerminated = 1,
        MailJobNotRunnable = 2,
        MailMaxRejects = 3,
        MailNone = 4
    };

    // ---- the end of a step (the step lock is held by the caller; the
    // start... calls start a thread that takes it) ----
    // `sig`: the signal sent with the order, or null; the start... calls
    // hand their thread a copy of it.
    virtual void vacateStep(ScheddStep* ss, int* sig);
    void startVacateStepThread(ScheddStep* ss, int* sig);
    static void vacateStepThread(void* ss, void* sig);
    void doJobRemoveCommand(ScheddStep* ss, int* sig);
    void startJobRemoveThread(ScheddStep* ss, int* sig);
    static void jobRemoveThread(void* ss, void* sig);
    // x: STATE_COMPLETED, STATE_REMOVED or STATE_NOTRUN.
    void completeStep(ScheddStep* ss, Step::state_code x);
    // The step's measured power and saved energy, and on a first run its
    // new energy tag, at its end in state x.
    void recordStepEnergy(ScheddStep* ss, Step::state_code x);
    void startCompleteStepThread(ScheddStep* ss, Step::state_code x);
    static void completeStepThread(void* ss, void* x);
    void completeNonRestartableJob(ScheddStep* ss, MailId id);
    // The job's other co-scheduled steps vacated or removed (x is
    // STATE_VACATED or STATE_REMOVED), each on a thread of its own.
    virtual void terminateCoscheduleSteps(ScheddStep* ss, Status::state_code x);
    static void terminateCoscheduleStepThread(void* ss, void* x);

    // ---- the owner's mail and tracker (the step lock is held) ----
    // Nothing for an interactive job's step. Running starts the tracker;
    // an end state (Completed, Rejected, Removed, Vacated, NotRun) starts
    // it and mails, unless the step is marked DONT_SEND_MAIL or is NQS.
    virtual void notifyUser(ScheddStep* ss, MailId id, Step::state_code state);
    // The mail, when the step's notification setting wants it, to the
    // notify-user address or to the owner at the submitting host; the
    // subject is the job's name.
    void sendMail(ScheddStep* ss, MailId id, Step::state_code state);
    // The notification filter: whether `setting` mails kind `id` about a
    // step in `state` with `completion_code` (a wait status; its low seven
    // bits the terminating signal), `machine_failed` when some machine's
    // record counts more than one error.
    static bool mailWanted(StepVars::notification_t setting, MailId id, Step::state_code state,
                           int completion_code, bool machine_failed);
    // The bodies. `alternative` (may be null) stands in for the machines'
    // messages of a step without machines; `state` is the end the mail is
    // about.
    void mailJobCompletion(ScheddStep* ss, Mailer& mailer, string* alternative, Step::state_code state);
    void mailCompleteNonrestartable(ScheddStep* ss, Mailer& mailer, Step::state_code state);
    void mailJobNotRunnable(ScheddStep* ss, Mailer& mailer);
    void mailJobMaxRejects(ScheddStep* ss, Mailer& mailer, Step::state_code state);
    // One line: `label` right-aligned in 25 columns, then the days in 3 and
    // hh:mm:ss.
    static void mailFormatTime(Mailer& mailer, const char* label, long seconds);
    // The tracker run on a thread of its own (with a step reference).
    void invokeTracker(ScheddStep* ss, Step::state_code state);
    static void trackerThread(void* args);
    // Runs the tracker as the owner with the program, the step id, the
    // tracker argument ("ARG NOT SET" when none), the state's name and the
    // completion code, logs its standard error and waits for it: its wait
    // status, or -1 when it could not be started. Takes the step lock
    // itself (shared) only to read the step.
    int trackerProcess(ScheddStep* ss, Step::state_code state);

    // ---- reports made up for a machine that cannot be reached; each runs
    // on a controlled thread that takes the step lock ----
    void forceIdle(ScheddStep* ss, int i);
    void forceRemove(ScheddStep* ss, int i);
    void forceRemoveByMachine(ScheddStep* ss, QvMachine* m);
    // `count` false: the forced rejection does not count toward the limit.
    void forceReject(ScheddStep* ss, QvMachine* m, const string& reason, bool count);
    static void forceIdleThread(void* ss, void* m);
    static void forceRemoveThread(void* ss, void* m);
    static void forceRejectThread(int argc, char** argv);
    // A verification order that did not reach machine i.
    void noVerification(ScheddStep* ss, int i);
    // Settles machine i of a step that could not be told something, by the
    // step's state: forced Idle, forced removal, or rejected with the reason.
    void forceByState(ScheddStep* ss, int i, const string& reject_reason);
    // Asks the machines for the step's state, or tells the central manager
    // again the state of a step that is already final.
    void verifyJobStatus(ScheddStep* ss);
    // The daemon's own refusal of a step it cannot start, with the reject
    // limit (STEP_REJECT_MAX, negative: none; STEP_REJECT_ACTION 0 cancel,
    // else hold; STEP_REJECT_HOLD_TYPE 0 user hold, else system hold).
    void scheddRejectStep(ScheddStep* ss);
    // The reject limit reached: cancels the step (true) or holds it,
    // mails the user and resets the count (false).
    bool cancelOrHoldAtRejectLimit(ScheddStep* ss);
    int stepRejectMax() { return configuredInt("STEP_REJECT_MAX", -1); }
    int stepRejectAction() { return configuredInt("STEP_REJECT_ACTION", 0); }
    int stepRejectHoldType() { return configuredInt("STEP_REJECT_HOLD_TYPE", 0); }
    // The credential token setting and the user environment prolog and
    // epilog programs; empty by default.
    string credentialTokens() { return configuredText("CREDENTIAL_TOKENS", ""); }
    string userEnvProlog() { return configuredText("USER_ENV_PROLOG", ""); }
    string userEnvEpilog() { return configuredText("USER_ENV_EPILOG", ""); }

    // ---- job arrival (code 34) ----
    // One int on `stream`, then the end of the record: the send's result.
    int send_ack(QvStream& stream, int ack);
    // The whole conversation of a submitted job: the job (acknowledged 0 or
    // 1 once checked, filed and stored), its executables and job command
    // file (acknowledged 1, 0, or 2 with an error text), then the owner's
    // exported credentials. Runs on the transaction's thread.
    void jobArrivedFromSubmit(QvStream& stream);
    // The owner in the job's credential (name and uid) is the verified user
    // of the connection the running user command serves, or the user a
    // daemon's credential acts for.
    bool submitterOwnsJob(Job* job);
    // Why a job that passed the owner check is not taken (null: it is):
    // more executables than steps (the files past the steps would outlive
    // the job), a step whose id does not begin with the job's (it could
    // take a later job's step id), or, unless `forwarded` (138, from a
    // daemon of this cluster, which numbered the job), one this daemon did
    // not number (another host, an id other than host and number, a key
    // other than its number, a number not handed out).
    const char* arrivalRefusal(Job* job, bool forwarded = false);
    // Job arrival of a job with cluster information once its files are in
    // (never stored here): the second acknowledgement, the owner's
    // credentials of a submission, then the metric decision or the job
    // sent on; on a failure nothing of it stays.
    void remoteJobArrived(QvStream& stream, WmJob* job, bool forwarded);
    // Records 3-5: the executables, then from a machine above version 99
    // the job command file flag and the file. 1, or 0 (logged).
    int receiveArrivingFiles(QvStream& stream, Job* job);
    // The job's files are in and synced: its arriving mark is cleared in
    // the store. False (logged) when the store refuses.
    bool filesArrived(WmJob* job);
    // Results of arrivalEnergy besides 0.
    enum { ARRIVAL_HALVEX_REFUSED = 1, ARRIVAL_ENERGY_REFUSED = 2 };
    // The steps by the sender's `version`: below 230 a HALVEX step refuses
    // the job and no step gets energy handling; from 230 each step's energy
    // settings (stepEnergy). 0, or the refusal (logged).
    int arrivalEnergy(Job* job, int version);
    // A step's energy switch and, when on, its tag and frequency; 0, or -1
    // when its tag refuses the job.
    int stepEnergy(Step* step, const string& owner);
    int energyTagWithOwner(Step* step, const string& owner);
    int chooseTaggedFrequency(Step* step, class QvEnergyTag* tag, const string& user,
                              const string& name);
    // The outside program that chooses the frequency of a tagged step
    // (ENERGY_FREQUENCY_PROGRAM); never run here: such a step gets -1.
    virtual string energyFrequencyProgram() { return configuredText("ENERGY_FREQUENCY_PROGRAM", ""); }
    // An interactive job that cannot run: each step gets `message`, ends
    // NotRun with return code 1002 and, when it is the daemon's, is stored,
    // is not
    // reported to the central manager and is told to the job's submitting
    // program. The job stays until it is completed. No step lock held.
    void dontRun(Job* job, const string& message);
    // The owner's credentials could not be taken over: every step goes on
    // user hold, in the store too, and the owner is mailed (the
    // administrators as well the first time since the daemon started).
    // `held` is the first step's record when the caller holds its lock.
    void putJobOnUserHold(Job* job, ScheddStep* held);
    void checkSpool();
    void sendSslFailureMail();
    // Mail that crosses clusters (schedd/multicluster): `message` to `user`
    // here, or through the framework to `target_cluster` when that is
    // another cluster; and this cluster's administrators told that
    // `cluster` could not be reached, with the start of the mail.
    void sendRemoteMail(string& user, string& submitHost, string& subject, string& message,
                        string* target_cluster) override;
    void sendLocalMailAdmin(string& cluster, string& user, string& submitHost, string& subject,
                            string& orig_message) override;
    // Remote queries (schedd/remotequery). A job query answered by
    // listing: this installation's job query command run as the
    // administrator with each identifier as its own argument; its output
    // then its error text in `message`. 0 ran (whatever its exit code), 1
    // not started, -1 not accessible, else the refused identifier's error.
    int qvqsProcess(const std::vector<string>& ids, const string& cluster, string& message);
    // The answer to another daemon's multicluster query (141); `asker` is
    // the asking daemon's machine, whose version says whether the version
    // line goes.
    void queryMClusterCommand(QvStream& stream, Machine* asker);
    // Another cluster's central manager asks for the jobs whose first step
    // is a scale-across step with a part on `cluster_name` (181): each job,
    // then that part's job and credential maps; the number of jobs sent.
    int remoteSendAllJobs(QvStream& stream, string& cluster_name);
    // A job of this cluster's cluster output files copied back at its end
    // (schedd/staging), the result logged and mailed as the job asks.
    void copyClusterOutputFilesHome(WmJob* job);
    // A job of another cluster with cluster output files at its end, under
    // the job record's lock (schedd/multicluster): the files sent home, or
    // the user told why not and the job ended here.
    void sendClusterOutputFilesHome(ScheddJob* sj);

    // ---- the road of a job to another cluster (schedd/remotejob) ----
    // The exits' commands (CLUSTER_METRIC, CLUSTER_USER_MAPPER; empty:
    // none) and this cluster's multicluster name (empty without a record).
    static string clusterMetricCommand();
    static string clusterUserMapperCommand();
    static string localClusterName();
    // A job that asks for a metric decision: the exit checked, then run on
    // the thread "metricThread" (metricProcess), which holds a job
    // reference. 0 started; 3 with `message` for the submitter.
    int processClusterMetric(ScheddJob* sj, string& message);
    // 0 when the thread started; 1 otherwise (also for a null job).
    int invokeClusterMetric(ScheddJob* sj);
    static void metricThread(void* sj);
    // The decision made and followed: the job sent on, forwarded to an
    // outbound daemon of this cluster, or ended with final return data.
    void metricProcess(ScheddJob* sj);
    // Queues the job to the first inbound daemon of its destination (the
    // requested cluster list's first entry). 0 queued; non-zero otherwise,
    // the submitter told (except for a null `ci`).
    int sendRemoteJob(ClusterInfo* ci, ScheddJob* sj, string& cmd_name);
    // The metric exit run for the job's requested clusters: 0 with the
    // chosen cluster, -1 with the message for the submitter.
    int chooseCluster(ScheddJob* sj, string& chosen, string& message);
    // The user mapper run for `userName` of `cluster`: 0 with the local
    // name, -1 with the message.
    int userMapperProcess(string& userName, string& cluster, string& mappedUserName, string& message);
    // Gives the job this cluster's account of its owner (the mapped name,
    // or the submitting user's name without a mapper): null, or a new
    // message the caller deletes.
    string* mapUserCredential(ScheddJob* sj, int mapper_rc, string mappedUserName, string userMapperMessage);
    // A job of another cluster taken in, with its record's lock held: the
    // cluster's lists, the steps, the store, the submitter told, the
    // central manager and the schedulers. 0, or -1 with `msg`.
    int processRemoteJob(ScheddJob* sj, string& msg);

    // ---- job spool files ----
    // A job's files in the spool directory, named by its store key: the
    // user's job command file, its executables (index n for step n) and
    // checkpoint files, and the checkpoint file list. Their writes, syncs,
    // renames and removals go through the job store's StoreFiles.
    // Opens "<spool>/job%06d.jcf" (O_RDWR | O_CREAT | O_TRUNC, 0700), its
    // path in `name`; null on failure. The caller deletes the descriptor.
    FileDesc* initReceiveSubmitUsersJCF(int key, string& name);
    // Receives the job command file from the stream's current record. 1 once
    // the file and the spool directory are synced; 0 with no file left.
    int receiveSubmitUsersJCF(QvStream& stream, Job* job);
    // The same into `reception`: durable only once it is committed.
    int receiveSubmitUsersJCF(QvStream& stream, Job* job, class SpoolReception& reception);
    // The spool path of executable n of the job kept under `key`.
    string executableFile(int key, int n);
    // Opens `temporary` ("<spool>/job%06d.ickpt.%d.tmp", same flags and
    // mode) of executable n and names its `final` path; null on failure.
    FileDesc* initReceiveSubmitExecutable(int key, int n, string& temporary, string& final);
    // Receives the job's executables, the first from the current record and
    // each later one from the next. 1 once all are in place and synced with
    // the spool directory; 0 (an empty list included) with none left.
    int receiveSubmitExecutables(QvStream& stream, Job* job);
    int receiveSubmitExecutables(QvStream& stream, Job* job, class SpoolReception& reception);
    // Removes the job's files: with `remove_all` 0 a recurring job keeps its
    // executables and job command file. Each step's files under its
    // executable lock; only steps in the step tree (no tree lock held).
    void clearSpoolDirectory(Job* job, int remove_all);
    // The same with the tree lock held by the caller (`tree_locked`).
    void clearSpoolFiles(Job* job, int remove_all, bool tree_locked);
    // The start-up sweep: removes each "job*" file of the spool whose key
    // belongs to no job of spool_list, and every ".tmp" file of a transfer
    // cut off. Job numbering is first raised past the keys of the files it
    // removes, which are named in the log; a failed raise keeps the files.
    // 0, or -1 when the spool cannot be listed or numbering not raised.
    int removeJobFilesFromSpool();
    // Takes the jobs that were cut off as they arrived (SCHEDD_ARRIVING)
    // out of spool_list and the job store, one line each; the sweep then
    // removes their files.
    void dropArrivingJobs();
    // Records a checkpointable step in "ckpt_file_list" (CkptFileList).
    void recordCkptFileName(Step* step);
    // Writes the step to the job store (JobQueue::update): 0 or -1. The
    // caller holds the step's lock.
    int preserveStep(Step* step);
    // preserveStep on an uncontrolled thread, which takes the step's lock;
    // the thread holds a step reference until it is done.
    void startPreserveStepThread(Step* step);
    static void preserveStepThread(void* step);

    // ---- energy ----
    // Energy-aware frequency selection (EnergyPrediction,
    // EnergyFrequencyChoice) and the energy tag database
    // (EnergyTagDatabase). node_coeff is the cluster's coefficients, null
    // until a reading of the configuration finds them; it is replaced only
    // under the configuration lock held for write, so a caller holding it
    // shared may use it throughout. The class names are elaborated here, so
    // that this block needs no include of its own.
    std::shared_ptr<class QvCoEfficients> node_coeff;
    // Step 7 of init_params: with a database, the coefficients and whether
    // energy-aware management is on.
    void readEnergyCoefficients();
    int predictePower(WmStep* step, int i, double& power);
    int predicteTime(WmStep* step, int i, int& time);
    int perfDegrade(WmStep* step, int predicted_time, double& degradation);
    int energySaving(WmStep* step, double predicted_energy, double& saving);
    // A new tag the caller deletes; null without a step or its job.
    class QvEnergyTag* genEnergyTag(WmStep* step);
    int selectedFrequency(Step* step, class QvEnergyTag* tag);
    int adjustWallClock(Step* step, class QvEnergyTag* tag, int which, int frequency);
    int getCoeffFreqidx(int frequency);
    // The parts of a tag as written ("user.tag"): the user before the first
    // ".", empty without one; the name after it, or the whole text when
    // there is none or it comes first.
    static string getUserNameOfETag(const string& etag);
    static string getEtagName(const string& etag);
    // The tag `etag` names for `step` (the owner's when it names no user):
    // a new tag the caller deletes, or null.
    class QvEnergyTag* isEnergyTagExists(const string& etag, Step* step);
    // A new connection the caller deletes, or null when no database is
    // configured or none can be opened. Virtual for the tests, whose
    // databases no configuration can name yet.
    virtual class DBConnection* create_db_connection();
    // 0, or 1 when the coefficients cannot be read whole.
    int ReadCoefficientsFromDB(class QvCoEfficients& coefficients);
    // 0 with *tag set (null when there is none), or -1 for an unknown user.
    int findEnergyTagFromDB(string& user, string& tag_name, class QvEnergyTag** tag, Step* step);
    class QvEnergyTag* readDBEnergyTag(const string& tag_name, int uid, const char* order_column);
    int updateDBLastUsedTime(const string& tag_name, int uid, time_t time);
    // The number of rows written, or -1.
    int writeDBEnergyTag(const class QvEnergyTag& tag);

    // ---- diagnostics ----
    // The dumps of the reconfiguration, each only under D_STREAM; they go to
    // the log directory.
    void print_Reservation(const char* file);
    void print_Step(const char* file);

    // A stand-in hostname resolution pass over the machine registry.
    static void hostnameResolutionThread();

    // ---- the trees (globalScheddTreeLock guards the job and step trees) ----
    void lockScheddTree(const char* caller);
    void shareScheddTree(const char* caller);
    void unlockScheddTree(const char* caller);
    void lockScheddReservationTree(const char* caller);
    void shareScheddReservationTree(const char* caller);
    void unlockScheddReservationTree(const char* caller);

    // ---- advance reservations ----
    // The next reservation number (under the tree lock), -1 without a store.
    int createRid();
    // Numbers the request, forwards it to the central manager and answers
    // its code (-9 without a number, -8 when the central manager cannot be
    // reached); a by-step request refused -15 is tried again for about
    // 95 s. Holds no lock and no configuration hold while it waits.
    int makeReservationCommand(QvMakeReservationParms* request);
    // One send of the request and the wait for its code on `event`.
    int sendReservationRequest(Event& event, QvMakeReservationParms* request);
    // The reservation id into every step of the request's job, when its
    // first step carries the binding mark.
    void bindJobAtCreation(QvMakeReservationParms* request);
    // The central manager's binding of a step (a container step keeps its
    // own id and gets the container's).
    void bindStepToReservation(const string& step_id, const string& reservation_id, int method);
    // The central manager's changed reservation or occurrence; a reference
    // is taken for the tree.
    void changeReservation(Reservation* received);
    // The central manager's removal: 0, or -1 for an unknown id.
    int removeReservation(const string& id, int end_time, int type, Vector<int>& canceled);
    // The exchange of all reservations with the central manager; the
    // result of the last stream operation (0 when sending failed).
    int syncReservations(QvStream& stream);
    void countLock(const char* caller);
    void countUnLock(const char* caller);

    // The record with a new job reference, or null.
    ScheddJob* findJob(string& job_id);
    // The job, holding no reference; null (and the job tree dumped) when
    // none.
    Job* fetchJob(string& job_id);
    // The record, made and filed when missing; no reference for the caller.
    ScheddJob* getJob(WmJob* job);
    // The record with a new step reference, or null.
    ScheddStep* findStep(const string& step_id, const char* label);
    ScheddStep* findStep(WmStep* step, const char* label);
    // The record, made and filed when missing; no reference for the caller.
    ScheddStep* getStep(WmStep* step, const char* label);
    // Files the job and its steps: 0, or 1 for a null job, a duplicate job
    // or a step whose id is filed already (then nothing of the job is left
    // in the trees, the queues or the counts).
    int insertJob(WmJob* job, int initializing);
    ScheddStep* insertStep(WmStep* step, int initializing);
    void syncNewStep(ScheddStep* ss);
    void deleteJob(Job* job);
    int terminateJob(Job* job, int do_accounting, bool check_scheduler_id);
    void displayScheddJobTree(const char* label);
    void displayScheddStepTree(const char* label);
    // Read under the trees' lock (taken here): the job-end thread takes jobs
    // out meanwhile.
    long jobCount();
    long stepCount();

    // Lock held by the caller.
    virtual ScheddStep* doFindStep(const string& step_id, const char* label);
    virtual ScheddStep* doFindStep(WmStep* step, const char* label);
    virtual ScheddStep* doGetStep(WmStep* step, const char* label);
    virtual ScheddJob* doFindJob(string& job_id);
    virtual void doDeleteJob(Job* job);
    virtual ScheddJob* doGetJob(WmJob* job);

    // ---- the step's own state and the per-state counts ----
    // With the step lock held.
    void requeueStep(ScheddStep* ss, Step::state_code x);
    void requeueStepFlags(ScheddStep* ss, int flags, long user_hold_time, long last_hold_time,
                          long last_system_hold_time);
    void enqueueStep(ScheddStep* ss);
    void dequeueStep(ScheddStep* ss);
    void setStepCounts(Step* step);

    // The machines of the daemon are ScheddMachines.
    static Machine* allocateMachine();

    // ---- the end of a job ----
    // Starts stepsTerminatedThread for the job whose last step ended (with
    // a job reference for the thread): the thread's number, or negative
    // when it could not be started (logged; the job stays). -1 for null.
    int startStepsTerminatedThread(ScheddJob* sj);
    static void stepsTerminatedThread(void* sj);
    // Under the job's lock: the job out of the daemon (its spool files,
    // the trees, the store), or back to Idle for the next occurrence of
    // the recurring reservation its first step is bound to.
    void stepsHaveTerminated(ScheddJob* sj);
    // Completes or removes every step of an interactive job whose parallel
    // environment ended (or whose submitting process is gone). 0, or -1
    // for an unknown job, one being completed already, a `submitted` time
    // (0: not checked) other than the job's, or a step record missing.
    int completeJobCommand(const string& job_id, time_t submitted);

    // ---- the store's copy of a step ending ----
    // Stores the step as if in `state`, leaving its state in memory as it
    // was; a failed store is logged.
    void storeCompleteStepStatus(Step* step, Step::state_code state);

    // ---- the history files (null when their accounting is off) ----
    // Replaced only with the configuration lock held for write; use them
    // holding it shared.
    JobHistoryFile* jobHistoryFile() const { return jobHistory; }
    ReservationHistoryFile* reservationHistoryFile() const { return reservationHistory; }
    // Sets or clears A_RES (a reservation history write that failed clears
    // it until the next reading of the configuration).
    void acctResOn(bool on);

    ScheddState getScheddState() const { return scheddState.load(); }
    JobKeys& jobKeys() { return job_keys; }
    int simulatorMode() const { return qv_simulator; }
    int exitCode() const { return exitcode.load(); }

    // ---- members (see the daemon's documentation for each) ----
    Semaphore globalScheddTreeLock;
    Semaphore globalScheddReservationTreeLock;
    Semaphore count_lock;
    Semaphore ckpt_cleanup_lock;
    BTree globalScheddReservationTree;
    BTreePath<Reservation, string> globalScheddReservationTreePath;
    BTree globalScheddStepTree;
    BTreePath<ScheddStep, string> globalScheddStepTreePath;
    BTree globalScheddJobTree;
    BTreePath<ScheddJob, string> globalScheddJobTreePath;
    FairShareHashtable* globalScheddFairShareHashtable = nullptr;
    // The network count the start daemons last reported (-1: ask them);
    // the status reports read and write it without a lock.
    std::atomic<int> number_of_networks{-1};
    int qv_simulator = 0;
    // Simulator mode's started steps, made when the mode is set; never
    // deleted (its timer may run until the process ends).
    SimulatorTimeDelayQueue* simulator_time_delay_queue = nullptr;
    InetListenInfo scheddStatusStreamListenInfo;
    InetListenInfo scheddSslStreamListenInfo;
    ContextTimer context_timer;
    CkptCleanupTimer ckpt_cleanup_timer;
    std::atomic<int> exitcode{0};
    UiList<Job> spool_list;
    std::atomic<ScheddState> scheddState{scheddRunning};
    JobQueue* jobQueue = nullptr;
    ReservationQueue* reservationQueue = nullptr;
    FairShareQueue* fairshareQueue = nullptr;
    bool sendResetCM = false;
    bool sendResetResmgr = false;
    JobKeys job_keys;
    // Written by the drain and resume orders on the local queue's thread,
    // read by the spool check.
    std::atomic<bool> drainedBeforeSpoolError{false};
    bool spoolError = false;
    string errorSpoolFile;
    Semaphore spoolErrorLock;
    int jobsRunning = 0, jobsStarting = 0, jobsPending = 0, jobsIdle = 0, jobsUnexpanded = 0,
        jobsHeld = 0, jobsRemoved = 0, jobsRemovePending = 0, jobsCompleted = 0, jobsNotRun = 0,
        jobsPreemptPending = 0, jobsPreempted = 0, jobsResumePending = 0;
    int totalJobsSubmitted = 0, totalJobsCompleted = 0, totalJobsRemoved = 0,
        totalJobsVacated = 0, totalJobsRejected = 0;
    int indexST = 0;
    Semaphore indexST_lock;
    Semaphore sendResetCM_lock;
    Semaphore sendResetResmgr_lock;
    CMStreamQueue* negotiator_job_update_queue = nullptr;
    SchedulerRegistrationManager _scheduler_registrations;
    RASModuleTimer _ras_timer;
    Mutex startd_upd_mtx;
    Condition startd_upd_cond;
    int is_query_on_way = 0;
    bool isEnergyEnabled = false;
    int local_cluster_id = -1;
    JobHistoryFile* jobHistory = nullptr;
    ReservationHistoryFile* reservationHistory = nullptr;

protected:
    // Takes a refused job's steps and record back out of the trees, queues
    // and counts.
    void withdrawJob(WmJob* job, const std::vector<ScheddStep*>& inserted);
    // Every job `wanted` picks, coded for a query command, then the ending
    // integer.
    void sendJobsWhere(QvStream& stream, const char* label,
                       const std::function<bool(ScheddJob*)>& wanted);
    // Codes the collected jobs for a query command and releases them.
    void sendQueriedJobs(QvStream& stream, std::vector<ScheddJob*>& jobs, const char* label);
    // One read-back step brought back to its state under its lock.
    void recoverStep(ScheddStep* ss);
    // Queues `t` on this machine's local queue (run in this process).
    void queueToSelf(OutboundTransAction* t);
    // The administrators as mail recipients (QUIVR_ADMIN), each followed by
    // a blank.
    virtual string administrators();

    // Takes the job's steps out of the step tree, releasing the tree's
    // references (the caller holds the tree lock or needs none).
    void dropStepRecords(Job* job, const char* label);
    // Hands the outside schedulers the deletion of a job.
    void queueDeleteJobEvent(const string& resmgr_id, const string& scheduler_id);

    // The file calls of the spool stores and the job spool files: the job
    // store's once it exists, else the system's.
    virtual StoreFiles* spoolFiles();
    // The stores, reservations first, each created 0660 with the umask 0.
    void createReservationQueue();
    void createJobQueue();
    void createFairShareQueue();
    // Whether the multicluster settings ask for SSL on this machine.
    bool multiclusterSslWanted();
    // The SSL set-up of init_params: a new SslSecurity with its keys, or on
    // a reread the keys again. False when a new one could not be set up.
    bool setUpSsl();
    void startSslListener();
    // Closes and deletes both history files, then makes and opens those
    // whose accounting flag is set.
    void openHistoryFiles();
    void makeRasModule();
    void startHostnameThread();
    void startStatusListener();

private:
    // The mail's header: with a master task `step_line` (catalog line 1)
    // with the step id, the executable and its arguments; without one the
    // interactive step's line.
    void mailStepHeader(ScheddStep* ss, Mailer& mailer, const char* step_line);
    // The scheduler filter of the reports: false (logged by `caller`) for
    // a step of an outside scheduler.
    bool reportableStep(ScheddStep* ss, const char* caller);
    void forEachStepCluster(ScheddStep* ss, const std::function<void(QvMCluster*)>& tell);
    // The event of a rejected (`node` not null) or vacated step.
    void raiseStepEvent(ScheddStep* ss, const char* event, const char* node);
    void writeStepJobLog(ScheddStep* ss, Step::state_code new_state,
                         const std::vector<string>& details);
    // Whether the recurring reservation `first` is bound to has an
    // occurrence left (logged either way).
    bool recurringOccurrenceLeft(Step* first);
    // Every step of the job back to Idle and stored, the job announced
    // again (171). The caller holds the job's lock.
    void restartForNextOccurrence(ScheddJob* sj);
    // One step of completeJobCommand under its lock; true when it was the
    // job's last step to end, so the job is to be taken out.
    bool completeJobStep(ScheddStep* ss);
    // Sends a removed report for `step_id`: the reply to an order about
    // a step this daemon does not hold.
    void reportRemoved(const string& step_id);

    bool job_update_queue_started = false;
    // Multicluster switched off for this reading (SSL could not be set up).
    bool multicluster_disabled = false;
    // startThreads has opened the listeners (main thread only).
    bool listeners_started = false;
    bool multiclusterEnabled();

    // SIGTERM, SIGINT and SIGQUIT: the line, then the shutdown.
    void signalShutdown(const char* line);
    // Step 3 and 4 of the shutdown: one notice, waited for when queued.
    void notifyShutdown(int (QvNetProcess::*queue)(OutboundTransAction*), QV_RouteDaemon to);
    void stopTimers();
};

#endif

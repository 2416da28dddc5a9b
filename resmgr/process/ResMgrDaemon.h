// The resource manager's one process object (theResMgr). It starts under
// the framework's main loop: initialize fills the command table, config
// reads the parameters (init_params: topology tables, timers, database
// pool, RAS module), startThreads opens the one stream listener and tells
// the master of this machine that the daemon is up. SIGHUP rereads the
// configuration (reconfig); SIGTERM, SIGINT and SIGQUIT end the daemon with
// status 0, a failed start with status 1 (exit).
//
// Locks, in the order they are taken: the configuration lock, Queues,
// Machine::MachineSync (shared), globalTopologyPath_lock, one machine's
// lock. The other list locks are leaves.
#ifndef QV_RESMGR_RES_MGR_DAEMON_H
#define QV_RESMGR_RES_MGR_DAEMON_H

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "JobKeySetManager.h"
#include "JobsByOwner.h"
#include "ResMgrTimers.h"
#include "RmdSchedulerRegistrationManager.h"
#include "config/StartdShutdownCommand.h"
#include "fwork/InetListenInfo.h"
#include "fwork/QvNetProcess.h"
#include "fwork/Vector.h"
#include "job/Job.h"
#include "job/Step.h"
#include "thread/Mutex.h"
#include "thread/Semaphore.h"
#include "util/BTreeManager.h"
#include "util/Hashtable.h"
#include "util/RASModuleTimer.h"
#include "util/String.h"
#include "util/UiList.h"

class DBConnection;
class QvCluster;
class QvEnergyTag;
class QvMachine;
class QvStream;
class ResMgrMachine;
struct datum;
class RmEvent;
class SchedulerRegistration;
class JobStateChangeRmEvent;
class UserCommand;

class ResMgrDaemon : public QvNetProcess, public StartdShutdownHandler {
public:
    // The machines of one topology index, ordered by name; the manager
    // holds a reference on each.
    typedef BTreeManager<ResMgrMachine, ResMgrMachine> TopologyManager;
    // Index -> its machines. The managers are made on first use of an
    // index and live until the process ends.
    typedef Hashtable<int, TopologyManager*> TopologyTable;

    ResMgrDaemon();
    ~ResMgrDaemon() override;

    static ResMgrDaemon* theResMgr;
    // The machine factory installed as Machine::_allocFcn.
    static Machine* allocResMgrMachine();

    // ---- framework hooks ----
    void startThreads() override;
    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    const char* netprocessService() override;
    // RESOURCE_MANAGER_STREAM_PORT (9618 without settings).
    int netprocessStreamPort() override { return resourceManagerPort(); }
    // The communication directory and the socket's file name, fixed at
    // the first call (the daemon opens no Unix listener).
    const char* netprocessUnixPath() override;
    void wakeUpListenSockets() override;
    void waitForListenSockets() override;
    const char* myName() override;
    const char* myDebugName() override { return "resd_debug"; }
    // The log hooks read RESOURCE_MGR_LOG, RESOURCE_MGR_DEBUG,
    // MAX_RESOURCE_MGR_LOG, RESOURCE_MGR_LOG_BUFFER_SIZE and
    // TRUNC_RESOURCE_MGR_LOG_ON_OPEN.
    const char* logTag() override { return "RESOURCE_MGR"; }
    // The listener's open: releases the start-up handshake; a failed open
    // ends the daemon with status 1.
    void handleOpenReturn(int rc) override;
    void init_params() override;
    QV_RouteDaemon transactionOrigin() override { return QV_XactResd; }
    QvConfig* allocateConfig() override;
    void reconfig() override;

    // ---- signals ----
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;

    // The daemon's end: its own part (the RAS module finalised), then the
    // framework's (QvNetProcess::exit). Never returns.
    void exit(int rc) override;

    // The own machine becomes the resource manager's machine: RESD_ACTIVE
    // set when the machine is known. 0.
    int init_resd();

    // The Queues lock, traced "Queues lock in <caller>".
    void lockQueues(const char* caller);
    void unlockQueues(const char* caller);

    // The registrations for the job-queue daemon of `machine` (210
    // REPLACE: the resource manager's own, then every one held), queued to
    // it, and `up` (a job manager up event) to the registered schedulers.
    void sendRegistrationsTo(ResMgrMachine* machine, RmEvent* up);
    // One scan of the machines of the current configuration: a job-queue
    // daemon or (without regions) a start daemon silent for more than
    // `interval` seconds is marked down, each tested again under Queues and
    // its machine's lock. The job-queue daemon goes first, and its down
    // renews the shared time stamp, so a machine whose two daemons are
    // silent loses its start daemon at the next scan.
    void monitor_machines(int interval);
    // A start daemon's report was applied: when the central manager takes
    // start daemon information (its last known version above 219), the
    // forwarding is due (_need_update set, _can_update cleared); the
    // timer's next ticks, one a second, forward it once a tick passed
    // without a report.
    void startdInfoApplied();
    // ---- a start daemon's shutdown (27) ----
    long now() override;
    // Clears RESD_STARTD_AVAILABLE.
    void markStartdDown(QvMachine& machine) override;
    // The forwarding is due, and the registered schedulers get a machine
    // down event.
    void startdShutDown(QvMachine& machine) override;
    // Lists a machine whose start daemon became available, for the
    // job-queue daemons (forward_version_startd_list; no duplicate check).
    void addForwardVersionStartd(ResMgrMachine* machine);
    // One tick of the forwarding timer: a forward when one is due and the
    // tick before brought no new update (_can_update), so a burst of
    // updates gives one forward at the second tick after its last.
    void forwardTick();
    // One forward: the newly available start daemons' versions to the
    // job-queue daemons, then the start daemon information to the
    // central manager (SendStartdInfoOutboundTransaction).
    void forwardStartdUpdateInfo();
    // Every member of every machine group marked wholly changed, so that
    // the next start daemon information to the central manager carries
    // everything again.
    void refreshStartdInfo();

    // ---- start daemon versions to the job-queue daemons ----
    // `schedds` empty: every job-queue daemon that is up (filled in).
    // `startd_flag` 0: every available start daemon; otherwise the ones
    // listed as newly available since the last such forward (the list is
    // emptied even when no job-queue daemon is up). Nothing is sent when
    // no name is collected.
    void forwardStartdUpdateInfoToSchedd(Vector<ResMgrMachine*>& schedds, int startd_flag);

    // ---- regions ----
    // The machines of the current configuration in `region`, in name
    // order, each with a reference for the caller.
    std::vector<ResMgrMachine*> currentMachinesOfRegion(const string& region);
    // A region manager forwarded start daemon information: listed in
    // active_region_manager_list once, in order of first arrival.
    void region_manager_update(ResMgrMachine* manager);
    // A silent region manager: its machines' start daemons down, the flag
    // cleared, its region's active manager "None". The caller holds Queues.
    void downRegionManager(ResMgrMachine& manager);
    // The adapters of every machine whose region has no active manager go
    // HB_REGION_DOWN, one adapter event per such machine.
    void markAdaptersOfManagerlessRegions();

    // Queues `event` to every registration, after `line`.
    void announceToSchedulers(RmEvent* event, const char* line);

    // The resource manager's own registration, as the job-queue daemons
    // keep it: empty scheduler id, this host and the stream listener's
    // port, time 0. The caller gets one reference.
    SchedulerRegistration* getMySchedulerRegistration();

    // ---- the job cache (ResMgrDaemonJobs.cpp) ----
    // Every job and step of the cluster's job-queue daemons, kept from
    // their events: jobpath by job id, global_steppath by step id, each
    // tree holding one reference on what it holds, and jobs_by_owner
    // grouping jobpath's jobs by owner. Locks in the order taken: a job's
    // lock, a step's lock, then a tree's lock; no tree's lock is held while
    // the other's is taken; jobs_by_owner's lock is taken alone or inside
    // jobpath's, which files a job there and takes it out in the same hold
    // that puts it into jobpath or out of it. A job leaves jobpath only
    // after its steps were let go from it (Step::job() cleared under the
    // job's and each step's write lock), so a step that names a job names
    // one the tree still holds: jobOfStep takes a reference on it then.
    //
    // 0 added; -1 the id is cached already (nothing changes).
    int addJob(Job* job);
    // Replaces the cached job of the same id and its steps, or adds it:
    // the result of the add.
    int updateJob(Job* job);
    // 0 removed with its steps; -1 not cached; -2 kept, with every step,
    // because one of its steps is running-like.
    int deleteJob(const string& id);
    // Replaces the cached step of the same id, in its job's step list too:
    // 0, or -1 when no such step is cached.
    int updateStep(Step* step);
    // 0 applied, -1 the step is not cached.
    int changeStepState(JobStateChangeRmEvent& change);
    // The job's manager host becomes `new_job_mgr` (its key stays): 0, or
    // -1 when the job is not cached.
    int changeJobMgr(const string& id, const string& new_job_mgr);
    // Appends to `out` the cached steps of job `job_id` that `cmd` accepts,
    // each with a reference for the caller.
    void scan_steps(Vector<Step*>& out, const string& job_id, UserCommand* cmd);
    // Every cached step in id order, each with a reference for the caller
    // (taken under the step tree's read lock).
    std::vector<Step*> cachedSteps(const char* label);
    // The cached steps of the jobs owned by the users of `owners`, in id
    // order, each with a reference for the caller: the steps that
    // global_steppath holds among those the jobs list. Whether a step's
    // job (still) is one of those the caller tests, as for cachedSteps.
    std::vector<Step*> cachedStepsOfOwners(Vector<string>& owners, const char* label);
    // The job of a cached step with a reference for the caller, or null
    // when the step belongs to none (any more).
    static Job* jobOfStep(Step* step, const char* label);
    // The cached step `id` with a reference for the caller, or null.
    Step* findStep(const string& id);
    // Whether job `id` is cached.
    bool jobCached(const string& id);
    // The body of a job-queue daemon's eligibility report (235).
    void jobEligibleCommand(QvStream& stream);

    // The outside schedulers' registrations (its lock guards them).
    rmdSchedulerRegistrationManager _scheduler_registrations;

    // ---- energy-aware management and the configuration database ----
    // The master file names a configuration database (QuivrDB), and its
    // ODBC data source.
    virtual bool databaseConfigured();
    virtual string databaseSource();
    // The uid of user `name`; -1 for an empty name or an unknown user.
    static int get_userid(const string& name);
    // A new connection of the caller's own, opened as the database user by
    // the calling thread alone; null without a database or on failure.
    virtual DBConnection* create_db_connection();
    // The cluster's coefficient rows through the pool: one datum of seven
    // doubles (the frequency, A to F) per frequency, a new vector the
    // caller frees with clear_coefficients and delete; null when the id is
    // below 1, on a failure or without rows (each logged).
    Vector<datum>* readCoeffsFromDB(int cluster_id);
    static void clear_coefficients(Vector<datum>& rows);
    // Every machine, under MachineSync (shared) and its own lock (write),
    // takes the value through handle_mach_energy_aware.
    void set_machines_energy_aware(int on);
    // A current machine with a stanza of its own (not "default") whose
    // value differs stores `on` and marks it changed; the caller holds the
    // machine's lock for write.
    static void handle_mach_energy_aware(QvMachine* machine, int on);
    // Queues the cluster's energy information (246) to the central
    // manager's collector.
    void forwardEnergyAwareInfo();
    // Energy policy tags of the local cluster read from the database, each
    // with its frequencies in descending order; empty on any failure.
    typedef std::vector<std::unique_ptr<QvEnergyTag>> EnergyTags;
    EnergyTags readAllETagsFromDB();
    // Selected by the first entry of each list that is not empty: the
    // user, the tag name, the job or step id.
    EnergyTags readETagsFromDB(Vector<string>& users, Vector<string>& tag_names, Vector<string>& job_ids);
    // The rows of one tag of user id `uid` (decimal text): the number of
    // rows deleted, 0 when none matched, -1 on a failure.
    int removeETagsFromDB(const string& uid, const string& tag_name);
    // The tags of `user` (empty: the daemon's own user), narrowed by a tag
    // name, a job or step id and a last use before `deadline` (seconds,
    // when above 0), each where given: the number of distinct tag names
    // deleted, 0 when none matched, -1 on a failure.
    int removeETagsFromDB(const string& user, const string& tag_name, const string& job_id, long long deadline);
    // One run of the stale tag timer.
    void manage_stale_tag();
    int localClusterId() const { return _local_cluster_id; }

protected:
    // ---- members, in the order of their construction ----
    TopologyTable globalSuperNodePath;
    TopologyTable globalSuperSegmentPath;
    TopologyTable globalShuffleSegmentPath;
    TopologyTable globalSectorPath;
    Semaphore globalTopologyPath_lock;  // guards the four tables
    BTreeManager<Step, string> global_steppath;
    BTreeManager<Job, string> jobpath;
    JobsByOwner jobs_by_owner;
    MonitorMachines monitor_thread;
    ForwardStartdUpdateTimer forward_startd_update_thread;
    ENERGYTagTimer _eng_timer;
    std::atomic<bool> _need_update{false};
    std::atomic<bool> _can_update{false};
    Semaphore Queues;
    Mutex unix_path_mtx;  // guards the path below
    string resource_manager_unix_stream_path;
    // The start-up handshake with the listener: made by startThreads held
    // shared once, released by handleOpenReturn.
    Semaphore* listening_count = nullptr;
    InetListenInfo resdCollectorStreamListenInfo;
    Semaphore active_region_manager_list_lock;  // guards the list below
    UiList<ResMgrMachine> active_region_manager_list;  // not owned
    RASModuleTimer _ras_timer;
    int _local_cluster_id = -1;
    Semaphore forward_version_startd_list_lock;  // guards the list below
    Vector<ResMgrMachine*> forward_version_startd_list;  // not owned

public:
    // The job-queue daemons' key ranges ("keys" in the spool directory).
    JobKeySetManager _job_key_set_manager;

protected:

    // The walk of the current machines into the topology tables, shared by
    // init_params and reconfig, each with its own texts.
    struct TopologyTexts {
        const char* caller;
        // Per table (super node, super segment, shuffle exchange segment,
        // sector): the enqueue line, with the machine's name and "OK" or
        // "FAILED".
        const char* lines[4];
        // A machine with an index but no super node ends the daemon.
        const char* fatal;
        // init_params starts each current machine (resdInit) and files only
        // those; reconfig files every machine.
        bool start_machines;
    };
    void fileTopology(const TopologyTexts& texts);
    // Files `machine` under `index` of `table`; the caller holds the
    // topology lock.
    void enqueueTopology(TopologyTable& table, int index, ResMgrMachine* machine,
                         const char* line);
    void makeRasModule(QvCluster* cluster);
    // The energy steps of config and reconfig; the caller holds the
    // configuration lock for write.
    void configEnergy(const char* label);
    void reconfigEnergy(const char* label);
    // The cluster's database id into _local_cluster_id (an error line when
    // there is none), then its coefficient rows (readCoeffsFromDB).
    Vector<datum>* lookUpCoefficients(const char* label);
    // The stale tag timer's interval from the cluster's setting.
    void setEnergyTagTimer(QvCluster* cluster);
    // Reconfiguration: every job-queue daemon the configuration now fences
    // is marked down (the caller holds Queues for write).
    void downFencedSchedds();
    // Reconfiguration, with machine authentication on: a machine heard from
    // that left the configuration is no longer (RESD_ACTIVE cleared) and
    // its daemons are marked down once. Without machine authentication such
    // a machine keeps its state. The caller holds Queues for write.
    void downVanishedMachines();
    // The machines, in name order, that `pick` chooses, each tested under
    // its lock (for write when `exclusive`, else shared) while the registry
    // is held shared; each with a reference for the caller.
    std::vector<ResMgrMachine*> pickMachines(const std::function<bool(ResMgrMachine&)>& pick, bool exclusive,
                                             const char* caller);
    void startResourceManagerConnectionThread();
    void stopTimers();
    // SIGTERM, SIGINT and SIGQUIT: the line, the down event to the
    // registered schedulers (waited for), then the end with status 0.
    void signalShutdown(const char* line);
    // Under `job`'s write lock each step lets go of it (Step::job()
    // cleared under the step's lock), before the job leaves jobpath.
    static void releaseStepsOfJob(Job* job);
    // The cached job `key` leaves jobpath and jobs_by_owner in one hold of
    // jobpath's lock.
    void removeFromJobpath(string& key);
    // The listener's open failed: startThreads sends no notice.
    std::atomic<bool> open_failed{false};
};

#endif

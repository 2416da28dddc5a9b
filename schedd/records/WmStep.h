// The job-queue daemon's step: the framework's Step with what the daemon
// keeps and codes of its own. Every step the daemon decodes is one
// (createWmStep is installed as the Step allocator). The step's lock
// guards every member; the scale-across parts are the step's own.
#ifndef QV_SCHEDD_WM_STEP_H
#define QV_SCHEDD_WM_STEP_H

#include <atomic>
#include <vector>

#include "WmClusterAttribute.h"
#include "config/QvMCluster.h"
#include "fwork/RouteDaemon.h"
#include "job/Status.h"
#include "job/Step.h"
#include "util/AttributedSetX.h"

class Event;
class QvMachine;
class ScheddStep;
class Timer;

// A step's clusters are read back as the configured clusters of their names.
// A cluster no longer configured is read as an unfiled cluster of that
// name, so that the step (and its job) still reads back from the store.
struct StepClusterRegistry {
    static QvMCluster* locate(Element& key);
    static QvMCluster* allocate(Element&) { return nullptr; }
    static const bool looksUp = true;
    static const bool createsByKey = false;
};

// The clusters of a scale-across step, each with its attribute.
typedef AttributedSetX<QvMCluster, WmClusterAttribute, StepClusterRegistry> StepClusterSet;

class WmStep : public Step {
public:
    WmStep() {}
    ~WmStep() override;
    static WmStep* createWmStep() { return new WmStep(); }

    // The thread that holds the step's write lock while a start order codes
    // the step (its context lock then locks nothing for it); -1: none.
    // Atomic: the coding threads of other transactions read it without the
    // step lock.
    int writeLockHolder() override { return write_lock_holder.load(); }
    void writeLockHolder(int thread) { write_lock_holder.store(thread); }

    // The base coding, then by the stream's route word: for the job store
    // (0x26000000) a scale-across step's cluster set (40121) when it has
    // one. The central manager's job list (0x23000019) and the job query
    // reply (0x2100001f) add the clusters the step was distributed to
    // (40120 and after). 1 on success.
    int encode(QvStream& stream) override;
    // 40121 reads the cluster set; from the job store only the clusters
    // the step was distributed to stay (prepareStepClusters).
    int decode(QV_Specification id, QvStream& stream) override;

    // The state of a machine's Status that matches the step's state;
    // STATE_IDLE for a step state with no running machine.
    Status::state_code establishMachineState();
    // The lowest protocol version among the step's machines, each read
    // under its machine's shared lock; -1 once a machine's is not known.
    void updateOldestQVVersion();
    // The migration's final update (239: MIGRATE_END from this daemon, the
    // step's return code, status and messages) to the central manager
    // (QV_XactCM) or to the waiting command (QV_XactAPI; nothing without a
    // command port). Any other destination is logged and nothing is sent.
    void sendMigrateEnd(QV_RouteDaemon dest);
    // ---- a migration's course (the caller holds the step lock) ----
    // Forgets the migration (the return code, status and messages stay)
    // and stores the step.
    void removeMigrateData();
    // A migration's end: the end reports to the central manager and to the
    // waiting command, then removeMigrateData.
    void reportMigrationEnd();
    // An abort order to the start daemon (QV_XactStartd) or the master
    // (QV_XactMaster) on `machine`; nothing for any other destination.
    void sendMigrateAbort(QvMachine* machine, QV_RouteDaemon dest);
    // A resume order to the master on the step's ZOR process host.
    void sendMigrateResume();
    // Aborts wherever the migration is active: the number of places where
    // an abort is now under way (0: nothing was left to abort).
    int abortMigration();
    // With the checkpoint/restart product done (its state 0): the moved
    // pairs' machines swapped in and the step paused, once no moved pair's
    // from machine still runs.
    void handleStsnMigrateComplete(ScheddStep* ss);
    // Once no machine is still paused: the step back to running, the resume
    // order, both end reports and the migration data removed.
    void handleMigrateResume(ScheddStep* ss);
    // Ends an aborted migration once nothing is active, by the pending
    // flags; 1 while the master or a machine is still migrating.
    int handleMigrateTerminate(ScheddStep* ss);
    // A start or abort order that could not be delivered to `machine`'s
    // `dest` program.
    void handleMigrateStartOrderFailure(ScheddStep* ss, QvMachine* machine, QV_RouteDaemon dest);
    void handleMigrateAbortOrderFailure(ScheddStep* ss, QvMachine* machine, QV_RouteDaemon dest);
    // Puts the master task's machine first in the machine set, and first
    // the cluster that moved it to its own front.
    void moveMasterMachineToFront();
    int oldestQVVersion() const { return oldest_qv_version; }
    // Asks the resource manager for the machines' versions (code 234);
    // nothing waits for the answer.
    void ask_nodes_version_to_resmgr();

    // Forgets the last dispatch, in every cluster of the step and then in
    // the step (Step::removeDispatchData).
    void removeDispatchData() override;
    // Points each machine's Status at the last dispatch usage of its
    // machine usage (after a spool taken over from an older daemon).
    void resetDispatchUsages();
    // Whether every cluster dispatched the step when the step says it was
    // dispatched; each mismatch is logged. True without clusters.
    bool matchingDispatchTimes();

    // The scale-across clusters, the set made empty when the step has none.
    StepClusterSet* getStepClusters();
    // ---- the step's clusters (records/WmStepClusters.cpp) ----
    // The walks: null at the end, or when the step has no set.
    QvMCluster* firstStepCluster(StepClusterSet::cursor_t& cursor);
    QvMCluster* nextStepCluster(StepClusterSet::cursor_t& cursor);
    // The first cluster named `name` (exact), the cursor on it.
    QvMCluster* stepCluster(const string& name, StepClusterSet::cursor_t& cursor);
    WmClusterAttribute* clusterAttribute(StepClusterSet::cursor_t& cursor);
    // A cluster already held (by identity) is left as it is; a new one gets
    // an empty attribute. By name: the configured remote cluster of it.
    void addStepCluster(QvMCluster* cluster);
    void addStepCluster(const string& name);
    void addStepClusters(std::vector<QvMCluster*>& clusters);
    void addStepClusters(std::vector<string>& names);
    // An absent cluster or name changes nothing.
    void removeStepCluster(QvMCluster* cluster);
    void removeStepCluster(const string& name);
    void removeStepClusters(std::vector<QvMCluster*>& clusters);
    void removeStepClusters(std::vector<string>& names);
    // Empties the set; the set stays.
    void removeAllStepClusters();
    // After a read from the job store: the clusters without a job map go.
    void prepareStepClusters();
    void markClusterStates(Step::state_code s);
    // ---- the scale-across timer (scaleacross/WmStepScaleAcrossTimer.cpp) ----
    // Arms the timer with the cluster's SCALE_ACROSS_TIMEOUT and starts the
    // thread that waits for it, which holds a reference on `ss`.
    void startSATimer(ScheddStep* ss);
    void cancelSATimer();
    // The waiting thread's body: after the wake-up, a step still being
    // dispatched with a cluster that gave no machine is vacated.
    void scaleAcrossTimer(ScheddStep* ss);
    static void scaleAcrossTimerThread(void* ss);
    // Wakes every thread that waits for a scale-across timer (the shutdown).
    static void cancelAllSATimers();
    // Whether the scale-across timer is armed (for the daemon's checks).
    bool saTimerArmed() const;
    // The names of the step's machines for an order to all of them: for a
    // step without clusters, its machine-status set in order.
    Vector<string> getStartdNodes();
    // A scale-across step's machines from its clusters, each cluster's in
    // order, a name given by two clusters kept once with the first's status
    // (records/WmStepClassChecks.cpp); any other step's stay as they are.
    void generateMachineList();
    // The machines' names per cluster of a scale-across step (a cluster
    // without an attribute takes no place), else all in vector 0.
    void getStartdNodes(Vector<Vector<string>>& nodes);
    // The checks of a step that comes from another cluster: false with the
    // reason in `message`. A class without a stanza, and no "default" one,
    // fails the wall clock check.
    bool validClass(string& message);
    bool validWallClockLimit(string& message);
    // The class's default node and task resources (DEFAULT_NODE_RESOURCES,
    // DEFAULT_RESOURCES) for a step that names none of its own: a node
    // requirement "RDMA" does not count, and a parallel step's master task
    // gets no task defaults. Called with the step's lock held for write.
    void applyClassDefaultResources();
    // A time as the dispatch-time messages print it: "UNKNOWN" when 0.
    static string timeText(time_t when);

    // ---- a checkpointable parallel step's directory and job-id file ----
    // The checkpoint directory, under the initial directory when relative.
    string ckptSubdir();
    // Makes `dir` and its missing parents as `user` (an existing one is no
    // failure): 0, else non-zero with `error` filled.
    static int createCkptSubdir(const string& dir, const string& user, string& error);
    // Writes the step's job id and a NUL into a new staging file of the
    // system's temporary directory, made exclusively (mode 0644); its name
    // in `staging_file`. 0 or -1.
    int createStasisnetJobIdFile(string& staging_file, string& error);
    // Copies the staging file into `dir` as `user` and removes it: 0, else
    // non-zero with `error` filled.
    static int writeStasisnetJobIdFile(const string& staging_file, const string& dir, const string& user,
                                       string& error);
    // At a restart: the job id back from the checkpoint directory's file,
    // read as the owner from a regular file only. 0 or -1.
    int addStasisnetJobIdInfo(string& error);
    // Tells every machine of the step that a checkpoint starts (215).
    void sendCkptStartingJobCmd();

    // The task instances at the last start.
    int task_instance_count = 0;

    int barrier_count = -1;
    int movespool_machine_count = 0;
    // Simulator mode: when the start order was queued (never stored).
    time_t simulated_start_time = 0;
    bool flush_pending = false;
    bool remove_pending = false;
    bool reject_pending = false;
    bool complete_pending = false;
    Step::state_code complete_state = STATE_COMPLETED;
    bool vacate_pending = false;
    bool hold_and_vacate = false;

private:
    // 40120 (and 40126 for a query reply): the clusters the step was
    // distributed to, when there are any.
    int encodeDistributedClusters(QvStream& stream, bool with_attributes);
    static void traceEncoded(int id);

    StepClusterSet* step_clusters = nullptr;  // owned
    Event* sa_event = nullptr;                // owned
    Timer* sa_timer = nullptr;                // owned
    std::atomic<int> write_lock_holder{-1};
    int oldest_qv_version = -1;
};

#endif

// The local cluster's settings: the "qv_cluster" stanza, whose values are
// the configuration file's keywords, with the settings table's defaults.
// The cluster of the configuration in force is QvConfig::this_cluster,
// which holds one reference on it; a reconfiguration replaces it (readers
// hold the process's configuration lock shared while they use it). The
// configured values do not change once the cluster is shared; only the
// run-time values below do.
#ifndef QV_CONFIG_QV_CLUSTER_H
#define QV_CONFIG_QV_CLUSTER_H

#include <memory>
#include <vector>

#include "config/QvStanza.h"
#include "fwork/Vector.h"
#include "thread/Mutex.h"

class Machine;
class NetStream;
class QvCoEfficients;
class QvMCluster;
class QvMachine;
struct datum;
template <class T>
class Vector;
class QvRegion;

class QvCluster : public QvStanza {
public:
    QvCluster() : QvStanza(StanzaCluster) {}
    const char* type_name() const override { return "QvCluster"; }

    int get_schedd_interval() const { return integer("SCHEDD_INTERVAL"); }
    int get_ckpt_cleanup_interval() const { return integer("CKPT_CLEANUP_INTERVAL"); }
    string get_comm_directory() const { return text("COMM"); }
    string get_execute_directory() const { return text("EXECUTE"); }
    string get_log_directory() const { return text("LOG_DIRECTORY"); }
    string get_ras_directory() const { return text("RAS_LOG_DIRECTORY"); }
    string get_spool_directory() const { return text("SPOOL"); }
    string get_history() const { return text("HISTORY"); }
    string get_reservation_history() const { return text("RESERVATION_HISTORY"); }
    string get_savelogs() const { return text("SAVELOGS"); }
    // The file system monitor: FILESYSTEM_MONITOR_INTERVAL (minutes), the
    // free-space thresholds in bytes and the free-inode thresholds (-1: off).
    int filesystemInterval() const { return integer("FILESYSTEM_MONITOR_INTERVAL"); }
    int64_t filesystemNotifyLow() const { return integer64("FILESYSTEM_NOTIFY_LOW"); }
    int64_t filesystemNotifyHigh() const { return integer64("FILESYSTEM_NOTIFY_HIGH"); }
    int64_t filesystemSuspendLow() const { return integer64("FILESYSTEM_SUSPEND_LOW"); }
    int64_t filesystemSuspendHigh() const { return integer64("FILESYSTEM_SUSPEND_HIGH"); }
    int64_t filesystemTerminateLow() const { return integer64("FILESYSTEM_TERMINATE_LOW"); }
    int64_t filesystemTerminateHigh() const { return integer64("FILESYSTEM_TERMINATE_HIGH"); }
    int64_t inodeNotifyLow() const { return integer64("INODE_NOTIFY_LOW"); }
    int64_t inodeNotifyHigh() const { return integer64("INODE_NOTIFY_HIGH"); }
    int64_t inodeSuspendLow() const { return integer64("INODE_SUSPEND_LOW"); }
    int64_t inodeSuspendHigh() const { return integer64("INODE_SUSPEND_HIGH"); }
    int64_t inodeTerminateLow() const { return integer64("INODE_TERMINATE_LOW"); }
    int64_t inodeTerminateHigh() const { return integer64("INODE_TERMINATE_HIGH"); }
    int get_machine_update_interval() const { return integer("MACHINE_UPDATE_INTERVAL"); }
    int get_stale_energy_tag_cleanup() const { return integer("STALE_ENERGY_TAG_CLEANUP"); }
    int get_resd_stream_port() const { return integer("RESOURCE_MANAGER_STREAM_PORT"); }
    // The consumable enforcement: on when ENFORCE_RESOURCE_USAGE names a
    // resource; per resource, whether it is named (case ignored).
    int consumableEnforcement() const { return list("ENFORCE_RESOURCE_USAGE").empty() ? 0 : 1; }
    int enforcesResource(const char* resource) const;
    bool memoryWithLargePages() const { return boolean("CONSUMABLE_MEMORY_WITH_LARGE_PAGES"); }
    int get_adapter_heartbeat_interval() const { return integer("ADAPTER_HEARTBEAT_INTERVAL"); }
    int get_adapter_heartbeat_retries() const { return integer("ADAPTER_HEARTBEAT_RETRIES"); }
    int get_adapter_heartbeat_port() const { return integer("ADAPTER_HEARTBEAT_PORT"); }
    // PREEMPTION_AVAILABLE (true) and PROCESS_TRACKING (false).
    bool preemptionAvailable() const { return boolean("PREEMPTION_AVAILABLE"); }
    bool processTrackingEnabled() const { return boolean("PROCESS_TRACKING"); }
    // PREEMPTION_SUPPORT: NONE, FULL, NO_ADAPTER; PMPT_SUP_NOT_SET unset.
    enum PmptSupType { PMPT_SUP_NOT_SET = 0, PMPT_SUP_NONE = 1, PMPT_SUP_FULL = 2, PMPT_SUP_NO_ADAPTER = 3 };
    PmptSupType preemptionSupport() const;
    int get_startd_stream_port() const { return integer("STARTD_STREAM_PORT"); }
    // QUERY_USER_VALIDATION (false).
    bool queryUserValidation() const { return boolean("QUERY_USER_VALIDATION"); }
    // The mode of the history files from HISTORY_PERMISSION: an octal mode
    // of three or four digits with no bit outside 0666; anything else is
    // logged and gives 0660, as does an empty setting (without a line).
    int CheckSetHistoryPermission() const;
    // AF_INET (2) or AF_INET6 (10), from INTERNAL_DAEMON_SOCKET_FAMILY.
    int internalDaemonSocketFamily() const;
    // The machine stanzas' names, "default" left out, in the order of the
    // configuration in force (file order from the files, name order from
    // the segment).
    std::vector<string> get_machine_list() const;

    // The port of a service in the services database for a socket type
    // (1 stream: tcp, else udp), in host order; -1 when it has none.
    static int getServicePort(const char* service, int socket_type);

    // The region stanza of `name` with a reference for the caller, or null.
    QvRegion* getRegion(const string& name) const;
    // True when `host` is on the region manager list of region `region`.
    bool checkRegionManager(const string& region, const string& host) const;
    // The region stanzas' names, "default" left out, in configuration order.
    std::vector<string> get_region_list() const;
    // The multicluster object of this cluster (the multicluster stanza
    // named like the cluster's CLUSTER_NAME) with a reference for the
    // caller; null without multicluster settings.
    QvMCluster* getMCluster() const;
    // With multicluster on (MULTICLUSTER_ENABLED): the remote cluster of
    // `name` with a reference for the caller (null when it is none), and
    // whether `name` is this cluster's (config/MClusterLists.h).
    QvMCluster* getRemoteCluster(const string& name) const;
    bool isThisMyLocalCluster(const string& name) const;
    // True when this cluster's multicluster object exists and marks the
    // cluster as the main cluster of scale-across jobs.
    bool isScaleAcrossMain() const;

    // ---- Run-time values ----------------------------------------------
    // Set by a daemon while it runs, never read from the configuration.
    // They are the one part of a cluster that changes once it is shared,
    // so they sit under a lock of their own (runtime_mtx); a reread that
    // replaces the cluster hands them on (set_this_cluster), so they
    // survive a reconfiguration.
    //
    // Topology scheduling: 1 while some current machine has a topology
    // index (the resource manager's parameters decide it), 0 otherwise.
    int getTopologyScheduling() const;
    void setTopologyScheduling(int on);
    // Energy-aware management (QV_VarQvClusterEnergyAwareEnabled): 1 while
    // the cluster's energy coefficients were read from the configuration
    // database (the resource manager's configuration decides it), 0
    // otherwise.
    int energyAwareEnabled() const;
    void setEnergyAwareEnabled(int on);
    // The energy coefficients, null while none were set. A set replaces the
    // object, so a reader's copy stays whole.
    std::shared_ptr<const QvCoEfficients> energyCoefficients() const;
    // New coefficients from database rows: each datum seven doubles (the
    // frequency, then A to F); a datum of another size is skipped (logged).
    void set_energy_coeffs(Vector<datum>& rows);
    // The central manager's energy information: the energy-aware flag as an
    // XDR int, then the coefficients (QvCoEfficients::route; zero rows when
    // none are set). Encoding only; 1, or 0.
    int route_energy_coeffs(NetStream& stream) const;
    // The save-logs switch: on while SAVELOGS names a folder, until a
    // daemon's master switches it (enableSavelogs). Each reading of the
    // configuration starts it again from SAVELOGS, as ACCT does accounting.
    int savelogsEnabled() const;
    void setSavelogsEnabled(int on);
    // Takes over every run-time value of `from`.
    void carryRunTimeValues(const QvCluster& from);

    // ---- The cluster query's summary --------------------------------
    // Written by the cluster query just before it sends the cluster, which
    // it does under the global control lock (the only writer and reader).
    // Sets the resource manager field.
    void set_resource_manager(const string& host) { resource_manager = host; }
    // Sums the machine table's machines of the configuration in force:
    // how many, how many `heard_from` accepts, and their CPUs and real
    // memory (as the machines report them).
    // Also the daemons' summary: the configured names and the absent ones
    // (configured, never heard from); the job-queue daemons (where one
    // reports) and those not down, with their queued steps; the start
    // daemons (STARTD_RUNS_HERE) and those heard from and not "Down", with
    // their running tasks; and the heard-from machines whose job-queue daemon is not
    // available or whose start daemon is down, draining, drained, flushed or
    // suspended. Each machine is read under its own lock held shared.
    void consolidate_machine_info(bool (*heard_from)(Machine*));

    // An unavailable machine as the summary carries it.
    struct MachineRecord {
        string name;
        int schedd_runs_here = 0;
        int startd_runs_here = 0;
        int schedd_state = 0;  // the job-queue daemon's own state number
        string startd_state;
        int running_jobs = 0;
    };
    // The summary's unavailable machines, made once from the decoded lists
    // (a reader's copy only: the records stay where they are until the
    // cluster goes).
    // `next` is the place of a reader's walk.
    struct MachineList {
        std::vector<MachineRecord> records;
        int next = 0;
    };
    MachineList& unavailableMachines();

#define QV_FIELDS_FILE "sdo/fields/QvClusterFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    void addDaemonCounts(QvMachine& machine, bool heard);
    MachineList unavailable_records;
    mutable Mutex runtime_mtx;  // guards the run-time values below
    int topology_scheduling = 0;
    int energy_aware = 0;
    int savelogs_switch = -1;  // -1: as SAVELOGS says
    std::shared_ptr<const QvCoEfficients> energy_coefficients;
};

#endif

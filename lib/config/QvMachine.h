// A machine of the configuration: the registry's Machine with the values
// its daemons report, the change bits that tell the routing code which of
// them changed, its step, feature and reservation lists and its heartbeat
// status. The setters take no lock: callers hold the machine's lock. The
// registry (Machine) owns the filed machines; locate() hands out counted
// references, allocate() makes an unfiled machine for a list to own. The
// machine owns its master-starter queue (queue_lock guards the pointer) and
// holds a reference on its machine group instance.
#ifndef QV_CONFIG_QV_MACHINE_H
#define QV_CONFIG_QV_MACHINE_H

#include "config/ChangeBits.h"
#include "config/ConfigValue.h"
#include "config/CpuManager.h"
#include "config/HeartbeatStatus.h"
#include "config/McmManager.h"
#include "config/QvAdapter.h"
#include "config/QvResource.h"
#include "config/QvRunclass.h"
#include "config/SettingsTable.h"
#include "fwork/Machine.h"
#include "thread/LockRecord.h"
#include "thread/Mutex.h"
#include "sdo/FieldTable.h"
#include "util/String.h"
#include "fwork/Vector.h"


class MachineQueue;
class OutboundTransAction;
class QvMachineGroup;
class QvMachineGroupInstance;

class QvMachine : public Machine {
public:
    QvMachine();
    ~QvMachine() override;

    int type() const override { return QV_ContextType; }
    int sub_type() const override { return QV_MachineType; }
    const char* type_name() const override { return "QvMachine"; }

    // The registry's machine named by `key` (a string element) with one
    // reference taken for the caller (rel_ref it), or null when there is
    // none or it is not a QvMachine.
    static QvMachine* locate(Element& key);
    // A new machine named by `key`, not filed in the registry and with no
    // reference taken; null for a key that is no valid host name.
    static QvMachine* allocate(Element& key);
    // What the registry files by default: a plain QvMachine.
    static Machine* createQvMachine();

    // ---- Setters: store a changed value and mark its bit ---------------
    void set_architecture(const string& v);
    void set_custom_metric(int v);
    void set_disk(long v);
    void set_keyboard_idle(int v);
    // A not-a-number value always counts as a change.
    void set_load_average(double v);
    void set_tmp(long v);
    void set_master_node_exclusive(int v);
    void set_opsys(const string& v);
    void set_startd_configtime(int v);
    void set_startd_running(int v);
    void set_startd_enteredstate(int v);
    void set_startd_state(const string& v);
    void set_pages_paged_in(long v);
    void set_pages_paged_out(long v);
    void set_pages_freed(long v);
    void set_pages_scanned(long v);
    void set_free_real_memory(long v);
    // Negative and not-a-number delays are taken as 0 before comparing.
    void set_hierarchical_level_delay(double v);
    void set_large_page_free(long v);
    void set_startd_microsec_time(int v);
    void set_super_node(int v);
    void set_super_segment(int v);
    void set_shuffle_exchange_segment(int v);
    void set_sector(int v);
    // Energy-aware management on this machine (1) or off (0), as the
    // resource manager passes the cluster's flag on.
    void set_energy_aware_enabled(int v);
    void set_schedd_fenced(int v);
    void set_schedd_public(int v);
    void set_schedd_runs_here(int v);
    void set_cpus(int v);
    void set_real_memory(long v);
    void set_total_real_memory(long v);
    void set_large_page_count(long v);
    void set_large_page_size(long v);
    // Replaces the feature list with the strings of `e` (registered as
    // features) and marks the list changed on every call.
    void set_feature_list(Element* e);

    const string& get_architecture() const { return architecture; }
    int get_custom_metric() const { return custom_metric; }
    long get_disk() const { return disk; }
    int get_keyboard_idle() const { return keyboard_idle; }
    double get_load_average() const { return load_average; }
    long get_tmp() const { return tmp; }
    int get_master_node_exclusive() const { return master_node_exclusive; }
    const string& get_opsys() const { return opsys; }
    int get_startd_configtime() const { return startd_configtime; }
    int get_startd_running() const { return startd_running; }
    int get_startd_enteredstate() const { return startd_enteredstate; }
    const string& get_startd_state() const { return startd_state; }
    long get_pages_paged_in() const { return pages_paged_in; }
    long get_pages_paged_out() const { return pages_paged_out; }
    long get_pages_freed() const { return pages_freed; }
    long get_pages_scanned() const { return pages_scanned; }
    long get_free_real_memory() const { return free_real_memory; }
    double get_hierarchical_level_delay() const { return hierarchical_level_delay; }
    long get_large_page_free() const { return large_page_free; }
    int get_startd_microsec_time() const { return startd_microsec_time; }
    int get_super_node() const { return super_node; }
    int get_super_segment() const { return super_segment; }
    int get_shuffle_exchange_segment() const { return shuffle_exchange_segment; }
    int get_sector() const { return sector; }
    int get_energy_aware_enabled() const { return energy_aware_enabled; }
    int get_schedd_fenced() const { return schedd_fenced; }
    int get_schedd_public() const { return schedd_public; }
    int get_schedd_runs_here() const { return schedd_runs_here; }
    int get_cpus() const { return cpus; }
    long get_real_memory() const { return real_memory; }
    // Real memory with the large page memory.
    long get_total_real_memory() const { return total_real_memory; }
    long get_large_page_count() const { return large_page_count; }
    long get_large_page_size() const { return large_page_size; }

    // ---- Processor state the start daemon reports ----------------------
    enum SmtState { SMT_NOT_SUPPORTED = -1, SMT_DISABLED = 0, SMT_ENABLED = 1, SMT_SMT2 = 2 };
    // SMT_NOT_SUPPORTED until a report says otherwise.
    int get_smt_state() const { return smt_state; }
    void set_smt_state(int v);
    // kHz.
    int get_current_frequency() const { return current_frequency; }
    void set_current_frequency(int v);
    const Vector<int>& get_supported_frequencies() const { return supported_frequencies; }
    void set_supported_frequencies(const std::vector<int>& kHz);
    const string& get_subnet() const { return subnet; }
    void set_subnet(const string& v);

    // ---- The start daemon's settings of the machine's stanza --------------
    // (QvMachineStartdSettings.cpp). Present once init found the machine's
    // stanza or the default one; absent, the texts are empty, the numbers
    // 0 and the lists empty.
    bool hasStartdSettings() const { return settings_read; }
    // START, SUSPEND, CONTINUE, VACATE, KILL: the configured expression.
    string startdExpression(const char* keyword) const;
    string get_machine_mode() const;
    int get_max_starters() const;
    int get_max_dstg_starters() const;
    int get_prestarted_starters() const;
    // CLASS: each class once, in first-named order, its counts added.
    std::vector<QvRunclass> get_runclass_list() const;
    // POOL_LIST: the numbers that read as whole decimal numbers.
    std::vector<int> get_pool_list() const;
    // The machine's own values of its stanza, read with the table's
    // defaults whether or not a stanza was found: SPEED (1.0 when it is no
    // number).
    double get_machine_speed() const;
    // MASTER_MACHINE_PRIORITY: 1 or 0.
    int get_master_machine_priority() const;
    // RSET_SUPPORT as one of the words "RSET_MCM_AFFINITY",
    // "RSET_CONSUMABLE_CPUS", "RSET_USER_DEFINED" and "RSET_NONE" (any
    // other text).
    string get_rset_support() const;

    // When the host's daemons were last heard from or changed state, in
    // seconds since the epoch (QV_VarTimeStamp); kept here and coded only
    // in answers to the commands (destination API).
    long timeStamp() const { return time_stamp; }
    void timeStamp(long when) { time_stamp = when; }

    // ---- Lists (no change bits) ----------------------------------------
    Vector<string>& get_step_list() { return step_list; }
    Vector<string>& get_feature_list() { return feature_list; }
    Vector<string>& get_reservation_list() { return reservation_list; }
    void append_step(const string& step_id);
    // Copies the strings of `e` onto the end of the step list.
    void append_step_list(Element* e);
    // Empties the step list, then copies the strings of `e` in (when given).
    void set_step_list(Element* e);

    // ---- Heartbeat -----------------------------------------------------
    void setMachineHeartbeatStatusValue(HeartbeatStatus_t s);
    HeartbeatStatus_t machineHeartbeatStatusValue();

    // ---- Adapters (the start daemon's report; region managers set their
    // heartbeat status) ----------------------------------------------------
    const std::vector<QvAdapter*>& adapters() const { return adapter_list.entries(); }
    // Takes a reference on `a`.
    void addAdapter(QvAdapter* a) { adapter_list.append(a); }
    // The list becomes `list` (a reference taken on each; the old ones
    // released).
    void replaceAdapters(const std::vector<QvAdapter*>& list) { adapter_list.assign(list); }
    // Drops null entries and adapters without a name, which no heartbeat
    // or query can refer to.
    void scrubAdapterList();
    // Set on a forwarded record that carries its machine's full adapter
    // information (QV_VarRefreshAdapterList).
    int refreshAdapterList() const { return refresh_adapter_list; }
    void refreshAdapterList(int v) { refresh_adapter_list = v; }
    // When the machine's region manager last reported, in seconds since
    // the epoch (QV_VarRegmgrTimeStamp); kept here, not coded.
    long regmgrTimeStamp() const { return regmgr_time_stamp; }
    void regmgrTimeStamp(long when) { regmgr_time_stamp = when; }

    ChangeBits& changeBits() { return change_bits; }

    // ---- Machine group instance ----------------------------------------
    // The instance of its machine group the machine belongs to, with a
    // reference for the caller (rel_ref it), or null. The setter takes a
    // reference on `instance` (null clears) and releases the one before.
    QvMachineGroupInstance* get_machine_group_instance();
    void set_machine_group_instance(QvMachineGroupInstance* instance);
    // The swap space the start daemon reported, kept on the machine so that
    // it never separates the machines of one instance.
    long get_swap_space() const { return swap_space; }
    void set_swap_space(long v);

    // ---- Machine group ---------------------------------------------------
    // The group MACHINE_GROUP of the machine's stanza names, with a
    // reference for the caller (rel_ref it). A machine whose stanza names
    // none belongs to the generated group "+others" (made on first use); a
    // host without a stanza of its own (outside the configuration) has no
    // group: null.
    QvMachineGroup* get_machine_group();
    // Whether init found the machine's own stanza (not the default one).
    bool has_own_stanza() const { return own_stanza; }

    // ---- Consumable resources (RESOURCES of the stanza) ------------------
    QvResourceList& resourceList() { return resource_list; }
    QvResource* getResource(const string& resource_name, int instance) {
        return resource_list.getResource(resource_name, instance);
    }
    // ---- CPUs and multi-chip modules (the start daemon's report) ---------
    CpuManager& cpuManager() { return cpu_manager; }
    McmManager& mcmManager() { return mcm_manager; }

    // RESOURCES_ALL_CPUS: ConsumableCpus(ALL) follows the reported CPU count.
    int allCpusSwitch() const { return settings().boolean("RESOURCES_ALL_CPUS") ? 1 : 0; }
    // ENFORCE_RESOURCES: the machine takes part in the cluster's
    // enforcement of ENFORCE_RESOURCE_USAGE.
    int enforcementSwitch() const { return settings().boolean("ENFORCE_RESOURCES") ? 1 : 0; }
    // REFRESH_GROUP_INSTANCE: every applied report marks the machine's
    // instance wholly changed, so that it goes out again in full.
    bool groupInstanceRefresh() const { return settings().boolean("REFRESH_GROUP_INSTANCE"); }

    // ---- Queues of the starters and the job-queue daemon ----------------
    // Like every machine queue these own what they are given: a transaction
    // that is not queued is released. 1 when queued, 0 when not.
    //
    // Makes the machine's "Master_Starter" stream queue (internet family) to
    // `port` and lets it deliver, unless the machine has one already: a
    // slave starter sends its task exits to the master starter this way.
    void initMasterStarter(int port);
    // On the "Master_Starter" queue; not queued when initMasterStarter has
    // not made one.
    int queueMasterStarter(OutboundTransAction* t);
    // On the stream queue to the machine's job-queue daemon
    // (SCHEDD_STREAM_PORT of the process's settings, 9605 without any).
    int queueSchedd(OutboundTransAction* t);
    // On the machine's multicluster job-queue daemon queue: a stream queue
    // of its own to SCHEDD_STREAM_PORT (made on first use), for what goes to
    // a job-queue daemon reached for another cluster; with TLS between
    // clusters in force, to the SSL_PORT of the machine's cluster over TLS.
    int queueMClusterSchedd(OutboundTransAction* t);
    // The TLS port (SSL_PORT) of `cluster`'s multicluster stanza.
    static int clusterTlsPort(const string& cluster);
    // On the stream queue to the machine's start daemon
    // (STARTD_STREAM_PORT of the process's settings, 9611 without any).
    int queueStartd(OutboundTransAction* t);
    // On the datagram queue to the machine's master (MASTER_DGRAM_PORT of
    // the process's settings, 9617 without any): one datagram per
    // transaction, no answer.
    int queueDgramMaster(OutboundTransAction* t);
    // The "Master_Starter" queue, null before initMasterStarter.
    MachineQueue* masterStarterQueue();
    // Gives up the machine's queue to `port` of socket type `type`, the one
    // Machine::queueTransaction made for `service` (a queue is known by its
    // port and type; the service only names it). What it still holds is
    // released once its sender stops; a later queueTransaction makes a new
    // queue. 1 when there was one, 0 when not.
    int deleteQueue(const char* service, int port, SocketType type);
    // A probe of whether anyone listens: a stream connection to `port` on
    // the machine's first address that accepts, closed again at once. Waits
    // at most CONNECTION_PROBE_MS for all addresses together, without the
    // global control lock. 0 when a connection was made; -1 when none was,
    // for a port of 0 or less, or for a datagram type (no connection to
    // make). `service` names the peer in the log.
    enum { CONNECTION_PROBE_MS = 5000 };
    int attemptConnection(const char* service, int port, SocketType type);

    // ---- Multicluster (config/MClusterLists.h; 0 without multicluster) --
    // This machine is on this cluster's inbound (outbound) list, and
    // `cluster` is this cluster or one of its remote clusters: 1 or 0.
    int amIInboundMachine(const string& cluster);
    int amIOutboundMachine(const string& cluster);
    // GATEWAY of the machine's stanza: 1 or 0.
    int amIGatewayMachine();

    // ---- The machine's read/write lock ("lock for machine %s") ---------
    // Guards the values above while callers read or set them. `caller` is
    // the caller's function, which the D_LOCK traces name.
    void lockMachine(const char* caller);
    void shareLockMachine(const char* caller);
    void unlockMachine(const char* caller);

    // Re-reads the machine from its stanza: 1 done (or nothing to read, for
    // a type with no stanza of its own), 0 while the default machine stanza
    // has not been read.
    virtual int reInit();
    // Sets the values the machine stanza of `stanza_name` gives; 1 when the
    // stanza (or, failing it, the default one) was found.
    virtual int init(const string& stanza_name);
    // 1 once the configuration in force holds the default machine stanza.
    virtual int default_is_initialized();
    // The values init took from the machine's stanza, read with the
    // table's defaults for machine stanzas. Like the setters, callers hold
    // the machine's lock (a reconfiguration holds the process's
    // configuration lock exclusively while it re-reads machines).
    SettingValues settings() const { return SettingValues(stanza_values, StanzaMachine); }
    // The name of the machine's region: the one setMyRegion gave, else
    // REGION of its stanza.
    string getMyRegion() const;
    // From now on the machine belongs to `region`, whatever its stanza
    // says (a region manager takes every start daemon that reports to it
    // into its own region). A leaf lock of its own guards it, so that
    // readers need not hold the machine's lock.
    void setMyRegion(const string& region);

    // A collector transaction of this machine starts
    // (InboundColTransAction): by default it waits for any holder of the
    // machine's lock (taken for write and released at once); a daemon's
    // record may do more.
    virtual void collectorStart();
    // Files the machine under the group instance a start daemon's report
    // describes (the instance's record read from `stream`): it stays in its
    // instance while the hardware (swap space aside, which goes to the
    // machine) is the same, else moves to a similar instance of its group
    // or a new one; an instance left empty leaves the group, and the
    // machine is filed among its group's members. The decode result (0:
    // unreadable, or a machine without a group: nothing changed). The
    // caller holds the machine's lock.
    int receive_machine_group_instance(QvStream& stream);
    // STARTD_RUNS_HERE of the machine's stanza: 1 or 0.
    int get_startd_runs_here() const { return settings().boolean("STARTD_RUNS_HERE") ? 1 : 0; }
    // SUBMIT_ONLY of the machine's stanza: 1 or 0.
    int get_submit_only() const { return settings().boolean("SUBMIT_ONLY") ? 1 : 0; }

    // While on, a decoded record of another machine's name is taken into
    // this one (the name read and dropped): a simulated cluster's one start
    // daemon reports for every machine of its group. Off, such a record is
    // refused. The caller holds the machine's lock.
    void takeRecordsOfAnyName(bool on) { any_name = on; }

    // The name first, then the table's fields.
    int encode(QvStream& stream) override;
    int decode(QV_Specification id, QvStream& stream) override;
    Element* fetch(QV_Specification id) override;
    using Context::fetch;

#define QV_FIELDS_FILE "sdo/fields/MachineFields.h"
#include "sdo/FieldTableDeclaration.h"

private:
    // On the machine's stream queue to the port `port_keyword` sets.
    int queueDaemonStream(const char* service, const char* port_keyword, int fallback,
                          OutboundTransAction* t);
    void traceMachineLock(const char* text, LockState state, int kind, const char* caller);
    // Marks field `id` changed in the change bits.
    void changed(QV_Specification id) { change_bits.set(id); }
    void fieldChanged(QV_Specification id) override { changed(id); }

    ChangeBits change_bits;
    KeywordValues stanza_values;

    long time_stamp = 0;
    long regmgr_time_stamp = 0;
    mutable Mutex region_lock;  // guards runtime_region
    string runtime_region;
    bool own_stanza = false;
    bool settings_read = false;
    bool any_name = false;
    Mutex instance_lock;  // guards group_instance
    QvMachineGroupInstance* group_instance = nullptr;  // one reference
    Semaphore machine_lock;  // the machine's read/write lock
    // Serialises coding the machine's fields: the registry's machine is the
    // one every step listing it codes, and a step read from a peer writes
    // the fields into it. A leaf lock, held only inside encode and decode.
    Mutex coding_lock;
    Mutex queue_lock;  // guards master_starter_queue
    MachineQueue* master_starter_queue = nullptr;  // the creator's reference
    MachineQueue* mcluster_schedd_queue = nullptr;  // the creator's reference (queue_lock)
};

#endif

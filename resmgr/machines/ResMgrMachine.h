// Every machine of the resource manager: the configuration's machine plus
// what the resource manager keeps about its daemons (resd_flags), its CPU
// cap and, on a region manager's host, the machines that region manager
// reports. The framework makes these through Machine::_allocFcn, so every
// machine of the program is one; the registry owns them. resd_flags and the
// other members are guarded by the machine's lock (lockMachine), except the
// region list, which has a lock of its own.
#ifndef QV_RESMGR_RES_MGR_MACHINE_H
#define QV_RESMGR_RES_MGR_MACHINE_H

#include <cstdint>

#include "config/QvMachine.h"

class MachineRmEvent;
class QvCluster;
#include "thread/Semaphore.h"
#include "util/UiList.h"

// The route word of the start daemon information to the central manager:
// origin resource manager (12), destination central manager (3), code 228.
const unsigned START_DAEMON_INFO_TO_CENTRAL_MANAGER = 0xC30000E4;
// The route word of a region manager's forward of it: origin region
// manager (11), destination resource manager (12), code 228.
const unsigned START_DAEMON_INFO_FROM_REGION_MANAGER = 0xBC0000E4;

// The bits of resd_flags.
enum ResdFlag : unsigned {
    RESD_SCHEDD_CONNECTED = 0x1,   // a job-queue daemon report was taken
    RESD_SCHEDD_UP = 0x2,          // the job-queue daemon reset and runs
    RESD_STARTD_AVAILABLE = 0x4,   // the start daemon is marked available
    RESD_REGION_MANAGER = 0x10,    // a region manager runs on the host
    RESD_SEND_ALL_ACTIVE = 0x20,   // the registrations are being sent
    RESD_ACTIVE = 0x200,           // heard from (the machine query lists it)
    RESD_STARTD_INFO = 0x1000,     // a start daemon report was applied
};

class ResMgrMachine : public QvMachine {
public:
    // The job-queue daemon state a machine starts in (scheddDown).
    enum { SCHEDD_STATE_DOWN = 7 };

    ResMgrMachine();
    ~ResMgrMachine() override;

    const char* type_name() const override { return "ResMgrMachine"; }

    // QvMachine::init, then the ConsumableCpus cap from the stanza.
    int init(const string& stanza_name) override;
    // The resource manager's start for a machine of the configuration: the
    // cap from ConsumableCpus (0 without it), and the machine joins its
    // group's members. The caller holds the machine's lock.
    void resdInit(const string& name);
    // Whether the machine goes out with its group: in the start daemon
    // information to the central manager (route word
    // START_DAEMON_INFO_TO_CENTRAL_MANAGER) only when something changed
    // since it last went out and it has been heard from (RESD_ACTIVE) with
    // a start daemon report (RESD_STARTD_INFO); elsewhere QvMachine's rule.
    // The caller holds the machine's lock (shared will do).
    int enableRoute() override;
    // Run after the machine's data was decoded. In the start daemon
    // information a region manager forwards (228, on that manager's local
    // queue): the machine is heard from and its report applied as a start
    // daemon's, full adapter information queues the adapter event, and the
    // machine moves to the forwarding manager's region list (logged "Machine
    // <host> is now under region manager <manager>."). The caller holds the
    // configuration lock shared and not the machine's lock.
    int verify_content() override;

    // ---- resd_flags (the caller holds the machine's lock) ----
    unsigned resdFlags() const { return resd_flags; }
    void setResdFlags(unsigned bits) { resd_flags |= bits; }
    void clearResdFlags(unsigned bits) { resd_flags &= ~bits; }
    // Sets or clears RESD_SCHEDD_CONNECTED.
    void set_connected(int on);

    uint32_t adminConsumableCpu() const { return admin_consumable_cpu; }

    // ---- the host's job-queue daemon ----
    // schedd_reset and schedd_down: the caller holds the daemon's Queues
    // lock, then the machine's lock, both for write.
    // Up and running: the scheduler registrations go to it again (210
    // REPLACE, the resource manager's own first) and the registered
    // schedulers get a job manager up event, on every reset.
    void schedd_reset(int code);
    // When it was up: down, the schedulers told, the RAS record written.
    void schedd_down();
    // Applies the daemon's own machine report (19), taking the locks
    // itself: a fenced daemon's report is read and dropped; a running
    // daemon marked down is reset, any other state of one marked up downs
    // it. The decode result (0: unreadable, nothing changed).
    int scheddInfo(QvStream& stream);

    // ---- the host's start daemon ----
    // Applies one report (20): the machine's group instance, then its
    // record. A report that cannot be read, or from a host without a
    // machine group or left without an instance, is refused (0) and the
    // machine stays as it was. The first applied report makes the start
    // daemon available (a configuration event, the machine listed for the
    // job-queue daemons); later ones give an update event, or a
    // configuration event when the configuration time changed; a report
    // of state "Down" marks it down. Takes the locks itself.
    // `group_members_record`: the record is another member's of the
    // machine's group (simulator mode), whose name it carries.
    int startdInfo(QvStream& stream, bool group_members_record = false);
    // A collector transaction of the machine starts: marked heard from
    // (RESD_ACTIVE), under the machine's lock.
    void collectorStart() override;
    // When available: down, the schedulers told, the RAS record written.
    // The caller holds the machine's lock.
    void startd_down();

    // ---- adapters and regions ----
    // The registered schedulers get an adapter update event for the
    // machine. The caller does not hold the machine's lock.
    void announceAdapterUpdate();
    // On a region manager's machine that fell silent: the start daemons of
    // the machines it reported are marked down, the RAS record written.
    // The caller does not hold this machine's lock.
    void this_region_manager_down();
    // Every adapter that can be heartbeated in `family` (an aggregate's
    // members in its place) to HB_REGION_DOWN. The caller holds the lock.
    void markAdaptersRegionDown(int family);
    // The region list (machine_list_of_this_region_lock).
    void add_to_machine_list_of_this_region(ResMgrMachine* member);
    void remove_from_machine_list_of_this_region(ResMgrMachine* member);

private:
    // What an applied start daemon report does beyond the record: the time
    // stamp, the flags, down or available, the consumable checks; the event
    // to send (null for none) with its line. `config_time`: the start
    // daemon's configuration time before the report. The caller holds the
    // machine's lock and the configuration lock shared.
    MachineRmEvent* applyStartdReport(int config_time, const char*& line);
    // The machine is now reported by `manager`: it leaves the region list
    // of the one before and joins `manager`'s. The caller holds no lock.
    void moveToRegionManager(ResMgrMachine* manager);
    // The event of a report, sent to the registered schedulers (no lock held).
    void announceReport(MachineRmEvent* event, const char* line);
    // The consumable checks of an applied report: ConsumableCpus(ALL)
    // takes the reported CPU count; the cluster's enforcement caps the
    // configured amounts by what was reported.
    void checkConsumables();
    void enforceConsumables(QvCluster& cluster);

    uint32_t admin_consumable_cpu = 0;
    // Not owned: the registry owns the machines listed.
    UiList<ResMgrMachine> machine_list_of_this_region;
    Semaphore machine_list_of_this_region_lock;
    ResMgrMachine* my_region_manager = nullptr;  // not owned
    unsigned resd_flags = 0;
};

#endif

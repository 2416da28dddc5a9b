// The spreading of a new manager's name: to the masters that serve or may
// serve the role, to this machine's daemons, and to every other master,
// directly or through the masters of the resource manager and region
// manager hosts. Those forward inside their regions from the version gate
// on; while a peer older than it may hold the role, the sender tells the
// machines itself. The peers' versions are learnt as the notices go out
// (the version-recording notices and their latch).
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "DaemonProcess.h"
#include "MachineSet.h"
#include "Master.h"
#include "NoticeTransactionsOut.h"
#include "VersionLatch.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "fwork/Machine.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// The first version whose masters forward notices inside their region, and
// this release's.
const int FORWARDING_VERSION = 220;
// Recorded as the oldest version where there is no manager host to ask. At 230 it lies above the
// gate of 220, so the choice then falls on forwarding.
const int THIS_VERSION = 230;

// With the variable set to exactly "1", the senders tell the listed machines and the local daemons
// but leave out the rest of the cluster. Unset or with another value, the full fan-out runs.
bool simulatorMode() {
    const char* value = getenv("QV_SIMULATOR");
    return value != nullptr && strcmp(value, "1") == 0;
}

// Gives null for a machine that is not a QvMachine, so the result has to be checked before use.
// The code here returns no reference for it, unlike for the machines from find_machine in
// sendRegMgrnotifications.
QvMachine* machineOf(const string& name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str())); }

// Without a cluster configuration this and the two helpers below return an empty vector, so the
// loops over them simply do nothing.
std::vector<string> clusterList(const char* keyword) {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster ? cluster->list(keyword) : std::vector<string>();
}
std::vector<string> clusterMachines() {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster ? cluster->get_machine_list() : std::vector<string>();
}
std::vector<string> clusterRegions() {
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster ? cluster->get_region_list() : std::vector<string>();
}
// The region of `name` with a reference for the caller, or null.
QvRegion* regionNamed(const string& name) {
    // An empty name, as held by a machine in no region, gives null without a lookup. A result that
    // is not null must be matched by exactly one rel_ref.
    QvCluster* cluster = QvConfig::this_cluster;
    return cluster && name.length() > 0 ? cluster->getRegion(name) : nullptr;
}

// A role's list split at this host's position: the machines after it, and
// those up to it (this host included); the machines of `skip` are in neither.
void splitAt(const std::vector<string>& names, int mine, const MachineSet& skip, MachineSet& after,
             MachineSet& upto) {
    // For the list "hostA hostB hostC" and a position of 1, after becomes {hostC} and upto {hostA,
    // hostB}. A position of -1 would put the whole list in after.
    for (int i = 0; i < (int)names.size(); i++) {
        QvMachine* m = machineOf(names[i]);
        if (m == nullptr || inSet(skip, m)) continue;
        (i > mine ? after : upto).push_back(m);
    }
    // A machine listed twice would otherwise get two notices.
    sortUnique(after);
    sortUnique(upto);
}

}  // namespace

// ---- this machine's daemons ----

void Master::sendLocalCMnotifications() {
    // The log line comes before the daemon checks, so it appears even when no daemon is told.
    QvMachine* local = machineOf(myHostName());
    dprintfx(D_FULLDEBUG, "Telling the local daemons that the central manager is %s.\n", Last_known_CM.c_str());
    // Held from the checks of daemon_processes to the last queueing, so that the table is not
    // changed in between by another holder of the lock. There must be no return before the v()
    // below.
    daemon_list_lock.pr();
    if (local && daemon_processes[STARTD]) local->queueStartd(new CMnotifyStreamCommandOut(Last_known_CM));
    if (local && daemon_processes[SCHEDD]) local->queueSchedd(new CMnotifyStreamCommandOut(Last_known_CM));
    // The resource manager has its own queue method and does not depend on this host's machine
    // record, unlike the two daemons above.
    if (daemon_processes[RESD]) queueResourceManager(new CMnotifyStreamCommandOut(Last_known_CM));
    daemon_list_lock.v();
}

// Same pattern as for the central manager, except that the third daemon told is the region manager
// instead of the resource manager, which is the subject of the notice.
void Master::sendLocalRESDnotifications() {
    QvMachine* local = machineOf(myHostName());
    dprintfx(D_FULLDEBUG, "Telling the local daemons that the resource manager is %s.\n", Last_known_RESD.c_str());
    daemon_list_lock.pr();
    if (local && daemon_processes[STARTD]) local->queueStartd(new RESDnotifyStreamCommandOut(Last_known_RESD));
    if (local && daemon_processes[SCHEDD]) local->queueSchedd(new RESDnotifyStreamCommandOut(Last_known_RESD));
    if (daemon_processes[REGMGR]) queueRegionalManager(new RESDnotifyStreamCommandOut(Last_known_RESD));
    daemon_list_lock.v();
}

// Of this machine's daemons, the startd alone is told of a region manager; schedd and the managers
// get nothing from here.
void Master::sendLocalRegMgrnotifications() {
    QvMachine* local = machineOf(myHostName());
    dprintfx(D_FULLDEBUG, "Telling the local daemons that the region manager is %s.\n", Last_known_RegMgr.c_str());
    daemon_list_lock.pr();
    if (local && daemon_processes[STARTD]) local->queueStartd(new RegMgrnotifyStreamCommandOut(Last_known_RegMgr));
    daemon_list_lock.v();
}

// ---- the central manager ----

void Master::sendCMnotifications() {
    // Tells the resource manager hosts first, then the later hosts of the central manager list,
    // then the local daemons. What follows depends on the oldest version among the resource
    // manager hosts: either the masters holding the other roles spread the name, or this master
    // tells the rest of the cluster itself.
    QvMachine* local = machineOf(myHostName());
    MachineSet R;
    collectResdNodes(R);
    // This host is taken out because its daemons are told by sendLocalCMnotifications and its own
    // forwarding is called directly at the end.
    R.erase(std::remove(R.begin(), R.end(), local), R.end());
    sortUnique(R);

    VersionLatch* latch = nullptr;
    // -1 means that the version is not known yet. With no host to ask it is settled at once;
    // otherwise a latch is set up for as many answers as there are hosts in R. Once it is known,
    // the notices carry a null latch and nothing waits.
    if (oldestRESDVersion() == -1) {
        if (R.empty()) oldestRESDVersion(THIS_VERSION);
        else latch = new VersionLatch((int)R.size(), "resd_version_sync_lock");
    }
    for (QvMachine* m : R) {
        dprintfx(D_FULLDEBUG, "Notifying %s, that central manager is %s\n", m->getName().c_str(), Last_known_CM.c_str());
        m->queueStreamMaster(new CMnotifyRESDOut(Last_known_CM, latch));
    }
    MachineSet A, X;
    // R is passed as the set to skip, so a host that is on both lists is not told twice. The hosts
    // up to this one land in X, which gets no notice here and serves below as an exclusion.
    splitAt(clusterList("CENTRAL_MANAGER_LIST"), MyCMentry_index, R, A, X);
    for (QvMachine* m : A) {
        dprintfx(D_FULLDEBUG, "Notifying %s, that central manager is %s\n", m->getName().c_str(), Last_known_CM.c_str());
        m->queueStreamMaster(new CMnotifyStreamCommandOut(Last_known_CM));
    }
    sendLocalCMnotifications();
    if (simulatorMode()) {
        // The latch is let go without waiting, since the version would not be used in this mode.
        if (latch) latch->release();
        return;
    }
    // Must come before the version is read: the notices record it as they go out, and a read
    // before the wait could still find -1.
    if (latch) latch->waitAndRelease();

    int version = oldestRESDVersion();
    // An unknown version counts as able to forward. For example, 230 or -1 leads to forwarding,
    // while 210 goes on to the direct notices below.
    if (version == -1 || version >= FORWARDING_VERSION) {
        forwardCMnotifications();
        return;
    }
    dprintfx(D_ALWAYS, "%s: oldest resd version, %d, is less than morwen, %d.\n", __PRETTY_FUNCTION__, version,
             FORWARDING_VERSION);
    // The hosts of R and A have their notice already, and X holds this host and those before it in
    // the list. The null region means the whole cluster.
    MachineSet exclude = unionOf({&X, &R, &A});
    sendCMnotifyToRegionNodes(exclude, nullptr);
}

// Does something only on a master that is active in another role too. The two roles are
// independent: as active resource manager it spreads the name to the regions, as active region
// manager to the machines of its own region, and it may do both in one call.
void Master::forwardCMnotifications() {
    if (RESD_state == 2) forwardCMnotifyToAllRegions();
    if (RegMgr_state == 2) {
        QvMachine* local = machineOf(myHostName());
        QvRegion* region = local ? regionNamed(local->getMyRegion()) : nullptr;
        // The hosts of all three manager roles are left out, because the steps that deal with
        // manager hosts cover them; what remains are the region's ordinary machines.
        MachineSet exclude;
        collectRegMgrNodes(region, exclude);
        collectResdNodes(exclude);
        collectCMNodes(exclude);
        sortUnique(exclude);
        if (region) {
            sendCMnotifyToRegionNodes(exclude, region);
            region->rel_ref(__PRETTY_FUNCTION__);
        }
    }
}

// If this host belongs to no region, the name goes straight to all machines but the resource and
// central manager hosts. Otherwise the regions are worked on in separate threads, so waiting for
// the versions of one region does not hold up another.
void Master::forwardCMnotifyToAllRegions() {
    QvMachine* local = machineOf(myHostName());
    if (local == nullptr || local->getMyRegion().length() == 0) {
        MachineSet exclude;
        collectResdNodes(exclude);
        collectCMNodes(exclude);
        sortUnique(exclude);
        sendCMnotifyToRegionNodes(exclude, nullptr);
        return;
    }
    for (const string& name : clusterRegions()) {
        // The region's reference is the thread's; it gives it back.
        QvRegion* region = regionNamed(name);
        if (region == nullptr) continue;
        int rc = Thread::start(Thread::default_attrs, startFwdCMNotifytoRegion, this, region, 0,
                               "Master::startFwdCMNotifytoRegion");
        if (rc < 0) {
            string region_name;
            region->get_name(region_name);
            dprintfx(D_ALWAYS, "%s: Cannot start thread to forward CM notifications to region %s.  rc = %d\n",
                     __PRETTY_FUNCTION__, region_name.c_str(), rc);
            // The thread did not start, so startFwdCMNotifytoRegion will not release the region
            // and it has to be done here. On success the reference must not be touched again in
            // this loop.
            region->rel_ref(__PRETTY_FUNCTION__);
        }
    }
}

// Entry point for the thread: unpacks the two untyped arguments in the order given to
// Thread::start and returns the region's reference after the work, so the region stays valid
// throughout the waiting.
void Master::startFwdCMNotifytoRegion(void* master, void* region) {
    QvRegion* r = static_cast<QvRegion*>(region);
    static_cast<Master*>(master)->forwardCMnotifyToRegion(r);
    r->rel_ref(__PRETTY_FUNCTION__);
}

// Tells the region's manager hosts, and the rest of the region only if one of those managers is
// too old to forward. Hosts that also serve as resource or central manager are taken out of the
// targets, since the notices for those roles cover them.
void Master::forwardCMnotifyToRegion(QvRegion* region) {
    MachineSet RM, X;
    collectRegMgrNodes(region, RM);
    sortUnique(RM);
    collectResdNodes(X);
    collectCMNodes(X);
    sortUnique(X);
    MachineSet targets;
    for (QvMachine* m : RM)
        if (!inSet(X, m)) targets.push_back(m);

    VersionLatch* latch = nullptr;
    if (region->oldestRegMgrVersion() == -1) latch = new VersionLatch((int)targets.size(), "regmgr_version_sync_lock");
    for (QvMachine* m : targets) {
        dprintfx(D_FULLDEBUG, "Notifying %s, that central manager is %s\n", m->getName().c_str(), Last_known_CM.c_str());
        m->queueStreamMaster(new CMnotifyRegMgrOut(Last_known_CM, region, latch));
    }
    if (latch) latch->waitAndRelease();

    // Read again after the wait, as the notices may have set it. At 210 this master tells the
    // region's other machines itself; at 220 or more, or still at -1, that is left to the region
    // managers.
    int version = region->oldestRegMgrVersion();
    if (version != -1 && version < FORWARDING_VERSION) {
        dprintfx(D_ALWAYS, "%s: oldest regmgr version, %d, is less than morwen, %d.\n", __PRETTY_FUNCTION__, version,
                 FORWARDING_VERSION);
        MachineSet exclude = unionOf({&X, &RM});
        sendCMnotifyToRegionNodes(exclude, region);
    }
    string name;
    dprintfx(D_FULLDEBUG, "Central manager notices to region %s queued.\n", region->get_name(name).c_str());
}

// Direct notices to every machine of the cluster (or of `region`) that is
// not in `exclude`: the walk both node fan-outs share.
template <class Notice>
static void noticeToNodes(const MachineSet& exclude, QvRegion* region, const string& manager, const char* line) {
    // Stays empty for a null region, in which case the region test in the loop is skipped and the
    // whole cluster is walked.
    string region_name;
    if (region) region->get_name(region_name);
    for (const string& name : clusterMachines()) {
        QvMachine* m = machineOf(name);
        if (m == nullptr) continue;
        if (region && strcmp(m->getMyRegion().c_str(), region_name.c_str()) != 0) continue;
        if (inSet(exclude, m)) continue;
        // The format comes from the caller and must take two strings, the machine's name first and
        // the manager's second.
        dprintfx(D_FULLDEBUG, line, m->getName().c_str(), manager.c_str());
        m->queueStreamMaster(new Notice(manager));
    }
}

void Master::sendCMnotifyToRegionNodes(std::vector<QvMachine*>& exclude, QvRegion* region) {
    noticeToNodes<CMnotifyStreamCommandOut>(exclude, region, Last_known_CM, "Notifying %s, that central manager is %s\n");
}

void Master::sendRESDNotifyToRegionNodes(std::vector<QvMachine*>& exclude, QvRegion* region) {
    noticeToNodes<RESDnotifyStreamCommandOut>(exclude, region, Last_known_RESD,
                                              "Notifying %s, that resource manager is %s\n");
}

// ---- the resource manager ----

void Master::sendRESDnotifications() {
    // Unlike for the central manager, no set is skipped in the split and no version is learnt at
    // this level; that happens per region in sendRESDNotifyToRegion.
    MachineSet A, X;
    splitAt(clusterList("RESOURCE_MGR_LIST"), MyRESDentry_index, MachineSet(), A, X);
    for (QvMachine* m : A) {
        dprintfx(D_FULLDEBUG, " Notifying %s, resource manager is %s\n", m->getName().c_str(), Last_known_RESD.c_str());
        m->queueStreamMaster(new RESDnotifyStreamCommandOut(Last_known_RESD));
    }
    sendLocalRESDnotifications();
    if (simulatorMode()) return;

    QvMachine* local = machineOf(myHostName());
    // Without a region there are no region managers to pass the name on, so the cluster is told
    // directly, apart from the hosts of the list: A is told already and X is this host and those
    // before it.
    if (local == nullptr || local->getMyRegion().length() == 0) {
        MachineSet exclude = unionOf({&X, &A});
        sendRESDNotifyToRegionNodes(exclude, nullptr);
    } else {
        for (const string& name : clusterRegions()) {
            QvRegion* region = regionNamed(name);
            if (region == nullptr) continue;
            int rc = Thread::start(Thread::default_attrs, startSendRESDNotifytoRegion, this, region, 0,
                                   "Master::startSendRESDNotifytoRegion");
            if (rc < 0) {
                string region_name;
                region->get_name(region_name);
                dprintfx(D_ALWAYS,
                         "%s: Cannot start thread to forward resource manager notifications to region %s.  rc = %d\n",
                         __PRETTY_FUNCTION__, region_name.c_str(), rc);
                // As in the central manager's fan-out, a thread that did not start leaves the
                // reference with this loop.
                region->rel_ref(__PRETTY_FUNCTION__);
            }
        }
        // The region threads send nothing to hosts gathered by collectResdNodes, even to one that
        // is a region manager too. A master holding both roles therefore has to forward inside its
        // region itself.
        forwardRESDnotifications();
    }
    dprintfx(D_FULLDEBUG, "sendRESDnotifications end\n");
}

void Master::forwardRESDnotifications() {
    if (RegMgr_state != 2) return;
    QvMachine* local = machineOf(myHostName());
    QvRegion* region = local ? regionNamed(local->getMyRegion()) : nullptr;
    if (region == nullptr) return;
    // Central manager hosts are not collected here, so those in the region get their notice from
    // this walk like ordinary machines.
    MachineSet exclude;
    collectRegMgrNodes(region, exclude);
    collectResdNodes(exclude);
    sortUnique(exclude);
    sendRESDNotifyToRegionNodes(exclude, region);
    region->rel_ref(__PRETTY_FUNCTION__);
}

void Master::startSendRESDNotifytoRegion(void* master, void* region) {
    QvRegion* r = static_cast<QvRegion*>(region);
    static_cast<Master*>(master)->sendRESDNotifyToRegion(r);
    r->rel_ref(__PRETTY_FUNCTION__);
}

// The counterpart of forwardCMnotifyToRegion, with one difference in the sets: X holds the
// resource manager hosts alone, so a region manager that is also a central manager host stays
// among the targets.
void Master::sendRESDNotifyToRegion(QvRegion* region) {
    MachineSet RM, X;
    collectRegMgrNodes(region, RM);
    sortUnique(RM);
    collectResdNodes(X);
    sortUnique(X);
    MachineSet targets;
    for (QvMachine* m : RM)
        if (!inSet(X, m)) targets.push_back(m);

    VersionLatch* latch = nullptr;
    if (region->oldestRegMgrVersion() == -1) latch = new VersionLatch((int)targets.size(), "regmgr_version_sync_lock");
    for (QvMachine* m : targets) {
        dprintfx(D_FULLDEBUG, "Notifying %s, that resource manager is %s\n", m->getName().c_str(),
                 Last_known_RESD.c_str());
        m->queueStreamMaster(new RESDnotifyRegMgrOut(Last_known_RESD, region, latch));
    }
    if (latch) {
        // No region manager to ask: this release's masters serve the region.
        if (targets.empty()) region->oldestRegMgrVersion(THIS_VERSION);
        latch->waitAndRelease();
    }

    int version = region->oldestRegMgrVersion();
    if (version != -1 && version < FORWARDING_VERSION) {
        dprintfx(D_ALWAYS, "%s: oldest regmgr version, %d, is less than morwen, %d.\n", __PRETTY_FUNCTION__, version,
                 FORWARDING_VERSION);
        // RM is excluded whole, not just the targets: the region managers missing from the targets
        // are in X anyway.
        MachineSet exclude = unionOf({&X, &RM});
        sendRESDNotifyToRegionNodes(exclude, region);
    }
    string name;
    dprintfx(D_FULLDEBUG, "Resource manager notices to region %s queued.\n", region->get_name(name).c_str());
}

// ---- the region manager ----

void Master::sendRegMgrnotifications() {
    // Without a region for this host the method ends before anything is sent, the local daemons
    // included. The name and the list are copied out first so that the region can be released
    // before the notices are queued.
    QvMachine* local = machineOf(myHostName());
    QvRegion* region = local ? regionNamed(local->getMyRegion()) : nullptr;
    if (region == nullptr) return;
    string region_name;
    region->get_name(region_name);
    std::vector<string> L = region->get_region_mgr_list();
    region->rel_ref(__PRETTY_FUNCTION__);

    // M keeps the list's positions; a name without a record holds null.
    std::vector<Machine*> M;
    // Nulls are kept because MyRegMgrentry_index counts positions in the configured list. With
    // "hostA hostB hostC", index 0 and no record for hostB, M is {hostA, null, hostC}: the loop
    // passes over position 1 and tells hostC. Dropping the null would shift the positions behind
    // it.
    for (const string& name : L) M.push_back(Machine::find_machine(name.c_str(), 1));
    for (int i = MyRegMgrentry_index + 1; i < (int)M.size(); i++) {
        if (M[i] == nullptr) continue;
        dprintfx(D_FULLDEBUG, "Notifying %s, region manager is %s\n", M[i]->getName().c_str(),
                 Last_known_RegMgr.c_str());
        M[i]->queueStreamMaster(new RegMgrnotifyStreamCommandOut(Last_known_RegMgr));
    }
    sendLocalRegMgrnotifications();
    if (!simulatorMode()) {
        string told;
        for (const string& name : clusterMachines()) {
            QvMachine* m = machineOf(name);
            if (m == nullptr || strcmp(m->getMyRegion().c_str(), region_name.c_str()) != 0) continue;
            // Leaves out the whole list, so managers placed before this host get no notice from
            // here. The comparison is by pointer, not by name.
            if (std::find(M.begin(), M.end(), static_cast<Machine*>(m)) != M.end()) continue;
            dprintfx(D_FULLDEBUG, "Notifying %s, that region manager is %s\n", m->getName().c_str(),
                     Last_known_RegMgr.c_str());
            m->queueStreamMaster(new RegMgrnotifyStreamCommandOut(Last_known_RegMgr));
            // The names are gathered for the summary line below and nothing else, so the work is
            // spared when that line would not be printed.
            if (dprintf_enabled(D_FULLDEBUG)) {
                told += ",";
                told += m->getName();
            }
        }
        if (dprintf_enabled(D_FULLDEBUG)) {
            string managers;
            for (const string& name : L) {
                if (managers.length() > 0) managers += ",";
                managers += name;
            }
            string machines = managers;
            // Names in told carry a leading comma, so "hostA,hostB" and ",hostC" join to
            // "hostA,hostB,hostC". With an empty manager list the first comma would lead the line
            // and is cut off.
            if (machines.length() == 0 && told.length() > 0) told = told.substr(1);
            machines += told;
            dprintfx(D_FULLDEBUG, "REGION: region=%s,active_region_manager=%s,region_manager_list=[%s],machine_list=[%s]\n",
                     region_name.c_str(), Last_known_RegMgr.c_str(), managers.c_str(), machines.c_str());
        }
    }
    // Gives back the references from find_machine, which must wait until here because the search
    // in the loop above still compares against M.
    for (Machine* m : M)
        if (m) m->rel_ref(__PRETTY_FUNCTION__);
}

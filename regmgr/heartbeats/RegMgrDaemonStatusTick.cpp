// The heartbeat status tick: silent interfaces counted and declared down,
// the down subnets listed, the machines of the status changes evaluated.
// The table is walked under its lock and the machine records changed only
// after it is given back: the rebuild and 201 take the table lock while
// they hold a machine's, so the tick never holds both.
#include <utility>
#include <vector>

#include "MachineInterfaces.h"
#include "RegMgrAdapter.h"
#include "RegMgrClock.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "config/QvAdapterHeartbeat.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"

namespace {
const char* const QUEUE_LOCK = "Status Change Queue Lock";
const char* const TABLE_LOCK = "Adapter Status Path";
}  // namespace

// Works in three steps: the table walk declares silent interfaces down, the machine records
// follow, then each machine in the change queue is evaluated. The queue lock is held throughout,
// so applyHeartbeats cannot add entries and the send thread cannot take them in the middle of a
// tick. Locks are taken in the order queue, table, record.
void RegMgrDaemon::statusTick() {
    const char* label = "virtual void RegMgrDaemon::StatusManagementTimer::IntervalAction()";
    dprintfx(D_COMMAND, "Entering %s\n", label);
    const long I = adapterHeartbeatInterval();
    const int R = adapterHeartbeatRetries();
    const SocketFamily f = socketFamily();
    SEM_WRITE_LOCK(*statusChangeQueueLock, QUEUE_LOCK);

    // Notes what the walk declared down, so that the machine records can be changed later without
    // the table lock.
    std::vector<std::pair<string, string>> downs;  // (machine name, address)
    SEM_READ_LOCK(adapterStatusPath.lock, TABLE_LOCK);
    BT_Path::Levels stack(0, 5);
    for (RegMgrAdapter* a = adapterStatusPath.Path.locate_first(stack); a != nullptr;
         a = adapterStatusPath.Path.locate_next(stack)) {
        a->lock->p();
        HeartbeatStatus_t status = a->adapterHeartbeatStatusValue();
        // Interfaces already down are passed over, so each is queued once when it goes down. This
        // walk never brings one up.
        if (status != HB_DOWN) {
            string address = a->interfaceAddress(f);
            // The deadline moves one interval further with each miss counted. With interval 30,
            // retries 2 and the last heartbeat at 1000, the first miss counts after 1030 and the
            // second after 1060, which takes the interface down.
            long deadline = a->lastHeartbeatTime() + (long)(a->getMissedCount() + 1) * I;
            long now = RegMgrClock::now();
            dprintfx(D_JOB, "HB: Checking status of %s. last %ld; next  %ld; current %ld\n", address.c_str(),
                     a->lastHeartbeatTime(), deadline, now);
            if (now > deadline) {
                // A tick counts one miss at most, however long the silence: after 100 seconds
                // without a tick the count still goes from 0 to 1. It stops growing once it is
                // above the retries.
                if (a->getMissedCount() <= R) {
                    a->countMissedHeartbeat();
                    dprintfx(D_JOB, "HB: %s missed heartbeat; missed %d; max %d\n", address.c_str(),
                             a->getMissedCount(), R);
                }
                if (a->getMissedCount() >= R) {
                    unsigned char in[QvAdapterHeartbeat::SUBNET_BYTES];
                    // The subnet's bookkeeping gets the old status along with the new one. An
                    // interface whose subnet is not known skips this but is declared down all the
                    // same.
                    if (a->subnet(f, in)) interfaceStatusChangeOnSubnet(in, status, HB_DOWN, f);
                    a->setAdapterHeartbeatStatusValue(HB_DOWN);
                    string machine = a->machine() != nullptr ? a->machine()->getName() : string();
                    statusChangeQueue.push_back({machine, address});
                    downs.push_back({machine, address});
                }
            }
        }
        a->lock->v();
    }
    SEM_UNLOCK(adapterStatusPath.lock, TABLE_LOCK);

    // The machine records follow, now that the table lock is given back.
    for (const auto& down : downs) {
        // The lookup's reference is given back below whether or not the record is of the expected
        // type.
        Machine* found = Machine::find_machine(down.first.c_str(), 1);
        QvMachine* m = dynamic_cast<QvMachine*>(found);
        if (m == nullptr) {
            dprintfx(D_ALWAYS, "HB: Machine was not found for hostname %s\n", down.first.c_str());
        } else {
            m->lockMachine(label);
            setInterfacesOfAddress(*m, down.second, f, HB_DOWN);
            m->unlockMachine(label);
        }
        if (found != nullptr) found->rel_ref("find_machine");
    }
    // Comes after the walk, so it sees the subnet changes made there, and before the early return,
    // so it runs on every tick.
    updateDownSubnetList();

    // The queue can hold entries although this walk found nothing: those that applyHeartbeats
    // added and the send thread has not yet taken.
    if (statusChangeQueue.empty()) {
        SEM_UNLOCK(*statusChangeQueueLock, QUEUE_LOCK);
        dprintfx(D_COMMAND, "Leaving %s\n", label);
        return;
    }
    int i = 0;
    bool marked_down = false;
    for (const auto& entry : statusChangeQueue) {
        dprintfx(D_JOB, "HB:%s:: Status change queue entry[%d]: machine=%s ipaddr=%s\n", label, i++,
                 entry.first.c_str(), entry.second.c_str());
        Machine* found = Machine::find_machine(entry.first.c_str(), 1);
        RegMgrMachine* m = dynamic_cast<RegMgrMachine*>(found);
        if (m != nullptr) {
            m->lockMachine(label);
            bool up = false;
            // One valid interface that is up is enough for the machine to count as up, so the
            // search ends at the first.
            for (QvAdapter* a : machineInterfaces(*m)) {
                if (!isValidAddress(a->interfaceAddress(f)) || !isValidAddress(a->interfaceNetmask(f))) continue;
                if (a->adapterHeartbeatStatusValue() != HB_UP) continue;
                dprintfx(D_JOB, "HB: Machine (%s) is HB_UP since Interface(%s) is HB_UP\n", m->getName().c_str(),
                         a->interfaceName().c_str());
                up = true;
                break;
            }
            HeartbeatStatus_t status = m->machineHeartbeatStatusValue();
            // Acts only on a change. A machine queued for several interfaces is evaluated several
            // times, but after the first its status already agrees with `up`, so startd_down is
            // not called twice.
            if (status == HB_UP && !up) {
                dprintfx(D_JOB, "HB: Setting machine %s to HB_DOWN state\n", m->getName().c_str());
                m->setMachineHeartbeatStatusValue(HB_DOWN);
                m->startd_down();
                marked_down = true;
            } else if (status != HB_UP && up) {
                dprintfx(D_JOB, "HB: Setting machine %s to HB_UP state\n", m->getName().c_str());
                m->setMachineHeartbeatStatusValue(HB_UP);
            }
            m->unlockMachine(label);
        }
        if (found != nullptr) found->rel_ref("find_machine");
    }
    if (marked_down) {
        // The flag is set before the wake-up, so the thread finds it when it runs. One wake-up
        // serves all machines that went down in this tick.
        _need_update.store(true);
        dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
        forward_startd_update_thread.wakeup();
    }
    // The entries stay for the send thread, which empties the queue.
    statusChangeEvent->post_ready();
    RegMgrAdapter::dumpAdapterStatusPath();
    dumpSubnets();
    dumpRegionMachineNames();
    SEM_UNLOCK(*statusChangeQueueLock, QUEUE_LOCK);
    dprintfx(D_COMMAND, "Leaving %s\n", label);
}

// Hands out a copy and leaves queue and event alone, unlike takeStatusChanges.
RegMgrDaemon::queueStrStrPairs_t RegMgrDaemon::statusChanges() {
    SEM_READ_LOCK(*statusChangeQueueLock, QUEUE_LOCK);
    queueStrStrPairs_t copy = statusChangeQueue;
    SEM_UNLOCK(*statusChangeQueueLock, QUEUE_LOCK);
    return copy;
}

// Empties the queue and resets the event under one lock, so no entry can slip in between the two.
RegMgrDaemon::queueStrStrPairs_t RegMgrDaemon::takeStatusChanges() {
    queueStrStrPairs_t taken;
    SEM_WRITE_LOCK(*statusChangeQueueLock, QUEUE_LOCK);
    taken.swap(statusChangeQueue);
    statusChangeEvent->reset();
    SEM_UNLOCK(*statusChangeQueueLock, QUEUE_LOCK);
    return taken;
}

// Applies each heartbeat to its record and queues a change only where setAdapterHeartbeatReceived
// returns a name. Routine heartbeats therefore never touch the queue lock.
void RegMgrDaemon::applyHeartbeats(const queueStrTimePairs_t& batch) {
    const char* label = "void RegMgrDaemon::adapterStatusUpdate()";
    bool queued = false;
    for (const auto& heartbeat : batch) {
        string machine;
        const char* name = RegMgrAdapter::setAdapterHeartbeatReceived(heartbeat.first.c_str(), heartbeat.second, machine);
        if (name == nullptr) continue;
        dprintfx(D_JOB, "HB: %s:: Queuing machine %s, ip addr %s, hb time %ld to status change queue\n", label, name,
                 heartbeat.first.c_str(), heartbeat.second);
        // Taken for each entry, and only after the record has been dealt with; statusTick takes
        // the queue lock before the table's, and holding it across that call would tie the two
        // together.
        SEM_WRITE_LOCK(*statusChangeQueueLock, QUEUE_LOCK);
        statusChangeQueue.push_back({machine, heartbeat.first});
        SEM_UNLOCK(*statusChangeQueueLock, QUEUE_LOCK);
        queued = true;
    }
    if (!queued) return;
    dprintfx(D_JOB, "HB: %s: Posting status change event\n", label);
    // Posted once for the whole batch and without the lock. If the entries have been taken by
    // then, the send thread wakes to an empty queue and returns.
    statusChangeEvent->post_ready();
}

/*
 * Receives a start daemon's report and applies it to the machine that sent it. The inbound
 * transaction queues the record, unless this daemon's own machine has a region, and the local
 * transaction decodes it later. In simulator mode the same record is first decoded into the other
 * members of the sender's group. The sender itself comes last, and then the daemon is told that a
 * report was applied.
 */
#include "StartdInfoInboundTransaction.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// The records were coded for a start daemon's report to us.
void decodeAsReport(QvStream& record) {
    // Has to be set before startdInfo decodes, since the record on the local queue is read through
    // a stream of its own.
    record.routeFlag(routeWord(QV_XactStartd, QV_XactResd, StartdInfoTransaction));
}

struct MemberNames {
    std::vector<std::string>* names;
    void operator()(const string& name) { names->push_back(name.c_str()); }
};

// The names of the members of `machine`'s group, read under its shared lock.
std::vector<std::string> groupMemberNames(ResMgrMachine* machine) {
    const char* label = "StartdInfoLocalTransaction::do_command";
    std::vector<std::string> names;
    // The lock covers only the lookup of the group. The names are copied out afterwards, so the
    // caller can lock the members one by one without holding this machine's lock.
    machine->shareLockMachine(label);
    QvMachineGroup* group = machine->get_machine_group();
    machine->unlockMachine(label);
    if (group != nullptr) {
        MemberNames collect{&names};
        group->traverseMemberMachineNames(collect);
        // Gives back the reference that came with get_machine_group; the group is not used after
        // this.
        group->rel_ref(label);
    }
    return names;
}

}  // namespace

void StartdInfoInboundTransaction::do_command() {
    Machine* sender = machine;
    ResMgrMachine* me = dynamic_cast<ResMgrMachine*>(ResMgrDaemon::theResMgr->localMachine());
    // An empty region name means that no region manager forwards reports, so direct ones are
    // accepted.
    if (me != nullptr && !me->getMyRegion().empty()) {
        dprintfx(D_ALWAYS, "Startd update from machine %s is ignored because there is region manager configured.\n",
                 sender->getName().c_str());
        return;
    }
    dprintfx(D_COMMAND, "@@@ StartdInfo machine %s\n", sender->getName().c_str());
    status = LocalTransaction::queueRecord(*stream, sender, [sender](datum* data) {
        return new StartdInfoLocalTransaction(sender, data);
    });
    if (!status) dprintfx(D_ALWAYS, "Cannot receive context buffer from startd at %s\n", sender->getName().c_str());
}

void StartdInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

StartdInfoLocalTransaction::StartdInfoLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(StartdInfoTransaction, machine, data) {}

void StartdInfoLocalTransaction::set_thread_control() { Thread::loseControl(); }

int StartdInfoLocalTransaction::apply(QvStream& record) {
    ResMgrMachine* target = dynamic_cast<ResMgrMachine*>(sendingMachine());
    if (target == nullptr) return 0;
    Thread* running = Thread::getThread();
    if (running != nullptr) running->remoteMachine(target);
    const char* simulator = getenv("QV_SIMULATOR");
    // Only the exact value "1" turns this on; an unset variable, "0" or "yes" leaves the report to
    // the sender alone.
    if (simulator != nullptr && strcmp(simulator, "1") == 0) {
        dprintfx(D_ALWAYS, "%s: QV_SIMILUTOR mode - propogate this Startd info to all machines.\n",
                 __PRETTY_FUNCTION__);
        for (const std::string& name : groupMemberNames(target)) {
            // The sender is skipped because it gets the report after the loop, from the stream
            // passed in.
            if (name == target->getName().c_str()) continue;
            ResMgrMachine* other = dynamic_cast<ResMgrMachine*>(Machine::find_machine(name.c_str(), 1));
            if (other == nullptr) continue;
            const char* label = "StartdInfoLocalTransaction::do_command";
            other->lockMachine(label);
            other->setResdFlags(RESD_ACTIVE);
            other->unlockMachine(label);
            {
                // Decoding uses up a stream, so each member gets a new one over the same bytes,
                // and record stays unread for the sender.
                QvStream again(recordData(), XDR_DECODE);
                decodeAsReport(again);
                other->startdInfo(again, true);
            }
            other->lockMachine(label);
            // Only the machine that reported runs its job-queue daemon.
            if (other->get_schedd_runs_here() != 0) other->set_schedd_runs_here(0);
            other->unlockMachine(label);
            other->rel_ref(label);
        }
    }
    decodeAsReport(record);
    int applied = target->startdInfo(record);
    // Comes after every machine has been updated, so forwarding set off by it finds the new data.
    ResMgrDaemon::theResMgr->startdInfoApplied();
    return applied;
}

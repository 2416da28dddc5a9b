/*
 * A start daemon's report is taken in two steps. The inbound transaction passes the stream to
 * queueRecord with a factory that wraps the received datum in a local transaction for the sending
 * machine; that transaction's apply later decodes the record into the machine and brings the
 * machine into this daemon's region.
 */
#include "StartdInfoInboundTransaction.h"

#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void StartdInfoInboundTransaction::do_command() {
    Machine* sender = machine;
    status = LocalTransaction::queueRecord(*stream, sender, [sender](datum* data) {
        return new StartdInfoLocalTransaction(sender, data);
    });
    if (!status) {
        dprintfx(D_ALWAYS, "Cannot receive context buffer from startd at %s\n", sender->getName().c_str());
        return;
    }
    dprintfx(D_COMMAND, "@@@ StartdInfo machine %s\n", sender->getName().c_str());
}

void StartdInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

StartdInfoLocalTransaction::StartdInfoLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(StartdInfoTransaction, machine, data) {}

void StartdInfoLocalTransaction::set_thread_control() { Thread::loseControl(); }

int StartdInfoLocalTransaction::apply(QvStream& record) {
    const char* label = "virtual void StartdInfoLocalTransaction::do_command()";
    RegMgrMachine* target = dynamic_cast<RegMgrMachine*>(sendingMachine());
    // A sender that is not a RegMgrMachine cannot hold the report, so 0 is returned before
    // anything is decoded.
    if (target == nullptr) return 0;
    Thread* running = Thread::getThread();
    if (running != nullptr) running->remoteMachine(target);
    // The record was coded for a start daemon's report to us.
    record.routeFlag(routeWord(QV_XactStartd, QV_XactRegMgr, StartdInfoTransaction));
    int applied = target->startdInfo(record);
    QvMachine* me = RegMgrDaemon::theRegMgr != nullptr ? RegMgrDaemon::theRegMgr->getmyQvMachine() : nullptr;
    // Our own machine is skipped, since it is the source of the region. The lock is taken only on
    // a difference, so a repeated report from a machine already in our region writes nothing here.
    if (me != nullptr && me != target) {
        string region = me->getMyRegion();
        if (target->getMyRegion() != region) {
            target->lockMachine(label);
            target->setMyRegion(region);
            target->unlockMachine(label);
        }
    }
    return applied;
}

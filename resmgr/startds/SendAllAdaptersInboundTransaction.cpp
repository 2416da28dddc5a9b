/*
 * Takes in a start daemon's adapter list in two steps. The inbound transaction reads the record
 * off the stream and queues it for the sending machine. The local transaction later decodes it
 * into that machine under the machine's lock, then announces the adapter update.
 */
#include "SendAllAdaptersInboundTransaction.h"

#include "ResMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void SendAllAdaptersInboundTransaction::do_command() {
    Machine* sender = machine;
    dprintfx(D_COMMAND, "@@@ SendAllAdapters machine %s\n", sender->getName().c_str());
    // The lambda captures the machine pointer by value and nothing of this transaction, so the
    // queued work does not depend on it.
    status = LocalTransaction::queueRecord(*stream, sender, [sender](datum* data) {
        return new SendAllAdaptersLocalTransaction(sender, data);
    });
    if (!status)
        dprintfx(D_ALWAYS, "SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
                 sender->getName().c_str());
}

void SendAllAdaptersInboundTransaction::set_thread_control() { Thread::loseControl(); }

SendAllAdaptersLocalTransaction::SendAllAdaptersLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(SendAllAdapters, machine, data) {}

void SendAllAdaptersLocalTransaction::set_thread_control() { Thread::loseControl(); }

void SendAllAdaptersLocalTransaction::do_command() {
    ResMgrMachine* target = dynamic_cast<ResMgrMachine*>(sendingMachine());
    if (target == nullptr) {
        status = 0;
        return;
    }
    dprintfx(D_COMMAND, "@@@ SendAllAdaptersLocalTransaction from %s\n", target->getName().c_str());
    // Without a record there is nothing to decode, so status is set to success here and the
    // announcement below still goes out.
    if (recordData() != nullptr) LocalTransaction::do_command();
    else status = 1;
    target->announceAdapterUpdate();
}

int SendAllAdaptersLocalTransaction::apply(QvStream& record) {
    const char* label = "virtual void SendAllAdaptersLocalTransaction::do_command()";
    ResMgrMachine* target = dynamic_cast<ResMgrMachine*>(sendingMachine());
    record.routeFlag(routeWord(QV_XactStartd, QV_XactResd, SendAllAdapters));
    // Held for the whole decode, so that nobody else taking this lock meets a half-updated
    // machine. The cast needs no test here: do_command returns early for a sender that is not a
    // ResMgrMachine.
    target->lockMachine(label);
    int ok = target->route(record);
    if (!ok)
        dprintfx(D_ALWAYS,
                 "SendAllAdaptersInboundTransaction::do_command: Error receiving machine context from Startd at %s\n",
                 target->getName().c_str());
    target->unlockMachine(label);
    return ok;
}

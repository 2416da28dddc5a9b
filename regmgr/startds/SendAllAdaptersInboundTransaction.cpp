#include "SendAllAdaptersInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"

void SendAllAdaptersInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ SendAllAdaptersInboundTransaction\n");
    Machine* sender = machine;
    if (sender == nullptr) {
        status = 0;
        return;
    }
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
    if (recordData() != nullptr) {
        LocalTransaction::do_command();
        return;
    }
    status = notImplemented("rebuildAdapters: the region's adapter status table from a machine's adapter list", 0);
}

int SendAllAdaptersLocalTransaction::apply(QvStream&) {
    return notImplemented("rebuildAdapters: the region's adapter status table from a machine's adapter list", 0);
}

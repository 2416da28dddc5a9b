/*
 * Routes the incoming stream straight into the machine's record between lockMachine() and
 * unlockMachine(), so that others who take that lock wait until the decoding has ended.
 */
#include "AdapterStatusInboundTransaction.h"

#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void AdapterStatusInboundTransaction::do_command() {
    const char* label = "virtual void AdapterStatusInboundTransaction::do_command()";
    dprintfx(D_COMMAND, "@@@ AdapterStatusInboundTransaction\n");
    QvMachine* record = dynamic_cast<QvMachine*>(machine);
    // A null machine or one that is no QvMachine ends here, with the stream unread.
    if (record == nullptr) {
        status = 0;
        return;
    }
    record->lockMachine(label);
    stream->decode();
    status = record->route(*stream);
    record->unlockMachine(label);
    if (!status)
        dprintfx(D_ALWAYS,
                 "AdapterStatusInboundTransaction::do_command: Error receiving machine context from Startd at %s\n",
                 record->getName().c_str());
}

void AdapterStatusInboundTransaction::set_thread_control() { Thread::loseControl(); }

/*
 * Takes a report off the stream without decoding it and leaves that to a local transaction, so
 * do_command() settles only whether the bytes were received and queued, while apply() decodes them
 * into the machine.
 */
#include "ScheddInfoInboundTransaction.h"

#include "ResMgrMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"

void ScheddInfoInboundTransaction::do_command() {
    Machine* sender = machine;
    // The lambda captures the machine pointer by value, so it needs nothing from this inbound
    // transaction when it is called.
    status = LocalTransaction::queueRecord(*stream, sender, [sender](datum* data) {
        return new ScheddInfoLocalTransaction(sender, data);
    });
    if (!status)
        dprintfx(D_ALWAYS, "Cannot receive machine record from schedd on %s\n",
                 sender->getName().c_str());
}

ScheddInfoLocalTransaction::ScheddInfoLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(ScheddInfoTransaction, machine, data) {}

int ScheddInfoLocalTransaction::apply(QvStream& record) {
    ResMgrMachine* target = dynamic_cast<ResMgrMachine*>(sendingMachine());
    // 0 reports that nothing was applied; the record is left undecoded.
    if (target == nullptr) return 0;
    // The record was coded for the job-queue daemon's report to us.
    record.routeFlag(routeWord(QV_XactSchedd, QV_XactResd, ScheddInfoTransaction));
    target->scheddInfo(record);
    return 1;
}

/*
 * Reads a node's failure report, counts it against the delivery that waits for it in this process,
 * and acknowledges it. A report that cannot be read is logged and gets no acknowledgement.
 */
#include "fwork/HierarchicalFailureIn.h"

#include "HierarchicalWire.h"
#include "fwork/HierarchicalCommunique.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

void HierarchicalFailureIn::do_command() {
    HierarchicalReport report;
    stream->decode();
    status = report.route(*stream) && stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s: A malformed failure report from %s.\n", __PRETTY_FUNCTION__,
                 machine ? machine->getName().c_str() : "?");
        return;
    }
    // The sender is the machine the connection comes from, never a name
    // the report carries.
    string sender = machine ? machine->getName() : string();
    int counted = HierarchicalCommunique::failureReport(report.id, sender, report.failures);
    dprintfx(D_HIERARCHICAL, "%s: %d of %d failures from %s counted for delivery %lld.\n",
             __PRETTY_FUNCTION__, counted, (int)report.failures.size(), sender.c_str(), report.id);
    // Sent even when nothing was counted, as for a delivery that is already over; a repeat of the
    // report would change nothing.
    status = send_ack(1) > 0;
}

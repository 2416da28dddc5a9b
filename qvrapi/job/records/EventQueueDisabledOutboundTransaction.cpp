/*
 * Sends a scheduler's registration to QV_XactResd under EventQueueDisabledCmd. The constructor
 * copies the registration's fields into an object of its own, held by a reference until
 * destruction, so the caller's object may change or go before the command runs.
 */
#include "job/EventQueueDisabledOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/SchedulerRegistration.h"
#include "util/Dprintf.h"

namespace {
const char* const LABEL = "EventQueueDisabledOutboundTransaction";
}

EventQueueDisabledOutboundTransaction::EventQueueDisabledOutboundTransaction(
    const SchedulerRegistration& r)
    : OutboundTransAction(EventQueueDisabledCmd, SockStream), registration(SchedulerRegistration::createNew()) {
    registration->get_ref(LABEL);
    registration->schedulerId(r.schedulerId());
    registration->schedulerHostname(r.schedulerHostname());
    registration->schedulerPort(r.schedulerPort());
    registration->registrationTime(r.registrationTime());
    destination = QV_XactResd;
}

EventQueueDisabledOutboundTransaction::~EventQueueDisabledOutboundTransaction() { registration->rel_ref(LABEL); }

void EventQueueDisabledOutboundTransaction::do_command() {
    stream->encode();
    // Both the body and the end of the record must go out for status to be nonzero.
    status = registration->routeFastPath(*stream) && stream->endofrecord(TRUE);
    if (!status)
        dprintfx(D_ALWAYS, "%s: unable to send the registration of scheduler \"%s\"\n", __PRETTY_FUNCTION__,
                 registration->schedulerId().c_str());
}

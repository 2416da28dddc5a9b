#include "job/RmEventOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/RmEvent.h"
#include "job/SchedulerRegistration.h"
#include "job/SchedulerRegistrationManager.h"
#include "util/Dprintf.h"

namespace {
const char* const LABEL = "RmEventOutboundTransaction";
}

RmEventOutboundTransaction::RmEventOutboundTransaction(RmEvent* e, SchedulerRegistration* r,
                                                       SchedulerRegistrationManager* m)
    : OutboundTransAction(RmApiEventCmd, SockStream), event(e), registration(r), manager(m) {
    event->get_ref(LABEL);
    registration->get_ref(LABEL);
}

RmEventOutboundTransaction::~RmEventOutboundTransaction() {
    event->rel_ref(LABEL);
    registration->rel_ref(LABEL);
}

void RmEventOutboundTransaction::do_command() {
    stream->encode();
    int type = event->sub_type();
    status = stream->route(type) && event->routeFastPath(*stream) && stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    int reply = 0;
    status = receive_ack(reply) > 0 ? 1 : 0;
}

OutboundTransAction::ReInitRC_t RmEventOutboundTransaction::reInit(int attempts) {
    if (attempts <= RETRIES) return RETRY;
    dprintfx(D_ALWAYS,
             "%s: Event %s (kind %d) for scheduler \"%s\" on %s port %d given up after %d "
             "attempts.\n",
             __PRETTY_FUNCTION__, event->type_name(), (int)event->eventType(),
             registration->schedulerId().c_str(), registration->schedulerHostname().c_str(),
             registration->schedulerPort(), attempts);
    if (manager != nullptr) manager->eventGivenUp(registration, event);
    return DEQUEUE;
}

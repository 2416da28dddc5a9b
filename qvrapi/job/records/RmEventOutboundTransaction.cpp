/*
 * Delivers one event to one registered scheduler as words coded beforehand, so that one coding can
 * serve several deliveries. code() turns the event into words for a peer version, do_command
 * writes them and waits for the acknowledgement, and reInit chooses between a retry, a quiet
 * removal and giving up through the manager. Event and registration are held by reference for the
 * transaction's life; the manager is not, so it must outlive the delivery.
 */
#include "job/RmEventOutboundTransaction.h"

#include <cstdlib>

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/RmEvent.h"
#include "job/SchedulerRegistration.h"
#include "job/SchedulerRegistrationManager.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
const char* const LABEL = "RmEventOutboundTransaction";
}

RmEventOutboundTransaction::RmEventOutboundTransaction(RmEvent* e, SchedulerRegistration* r,
                                                       SchedulerRegistrationManager* m)
    : OutboundTransAction(RmApiEventCmd, SockStream),
      event(e),
      registration(r),
      manager(m),
      generation(r->deliveryGeneration()) {
    event->get_ref(LABEL);
    registration->get_ref(LABEL);
}

RmEventOutboundTransaction::~RmEventOutboundTransaction() {
    event->rel_ref(LABEL);
    registration->rel_ref(LABEL);
}

RmEventOutboundTransaction::Words RmEventOutboundTransaction::code(int version) {
    // Coded as this transaction runs: its route word, its filters.
    Thread* thread = Thread::getThread();
    TransAction* previous = thread != nullptr ? thread->setTransaction(this) : nullptr;
    datum out{nullptr, 0};
    int ok;
    {
        QvStream stream(&out, XDR_ENCODE);
        stream.peerVersion(version);
        stream.routeFlag(routeFlag());
        int type = event->sub_type();
        ok = stream.route(type) && event->routeFastPath(stream) && stream.close() == 1;
    }
    // The thread's earlier transaction goes back whether or not the coding worked.
    if (thread != nullptr) thread->restoreTransaction(previous);
    std::shared_ptr<std::vector<int>> words;
    if (ok) {
        // The coded bytes are read back int by int until the stream runs out, so they can be sent
        // later without the event being routed again. After a failed coding the pointer stays
        // empty, which tells the caller.
        words = std::make_shared<std::vector<int>>();
        QvStream in(&out, XDR_DECODE);
        int word;
        while (in.route(word)) words->push_back(word);
    }
    free(out.dptr);
    return words;
}

// True as soon as the registration's generation differs from the one noted at construction: noted
// 3, now 4, and this delivery is no longer sent.
bool RmEventOutboundTransaction::dropped() const { return registration->deliveryGeneration() != generation; }

void RmEventOutboundTransaction::do_command() {
    // A failed attempt, so that nothing of it reaches the peer; reInit
    // then lets it go.
    if (!coded || dropped()) {
        status = 0;
        return;
    }
    stream->encode();
    status = 1;
    for (size_t i = 0; status && i < coded->size(); i++) {
        int word = (*coded)[i];
        status = stream->route(word);
    }
    if (status) status = stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    int reply = 0;
    status = receive_ack(reply) > 0 ? 1 : 0;
}

OutboundTransAction::ReInitRC_t RmEventOutboundTransaction::reInit(int attempts) {
    // A dropped delivery leaves the queue without a message and without calling eventGivenUp.
    if (dropped()) return DEQUEUE;
    // Were RETRIES 3, attempts 1 to 3 would be retried and the fourth given up.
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

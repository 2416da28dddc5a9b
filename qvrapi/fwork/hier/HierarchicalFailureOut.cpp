/*
 * Builds a failure report from a delivery's frame and queues it for the machine that started the
 * delivery. The frame's origin kind gives the port and its originator the machine name. The
 * transaction keeps its own id, originator and failures, so the frame may go once it is queued.
 */
#include "HierarchicalFailureOut.h"

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/OutboundTransAction.h"
#include "util/Dprintf.h"

namespace {

class HierarchicalFailureOut : public OutboundTransAction {
public:
    // A few attempts: the originator stops waiting for the delivery soon.
    enum { ATTEMPTS = 3 };

    HierarchicalFailureOut(const HierarchicalFrame& frame, const HierarchicalFailures& failures)
        : OutboundTransAction(HierarchicalFailureCmd, SockStream) {
        // The two kinds are swapped against the frame, because the report travels back from a
        // destination to the origin.
        origin = (QV_RouteDaemon)frame.destination_kind;
        destination = (QV_RouteDaemon)frame.origin;
        body.id = frame.id;
        body.originator = frame.originator;
        body.failures = failures;
    }
    void do_command() override {
        stream->encode();
        int ack = 0;
        status = body.route(*stream) && stream->endofrecord(TRUE) && receive_ack(ack) > 0;
    }
    // reInit(1) and reInit(2) retry, reInit(3) gives up.
    ReInitRC_t reInit(int attempts) override { return attempts < ATTEMPTS ? RETRY : DEQUEUE; }

private:
    HierarchicalReport body;
};

}  // namespace

int queueHierarchicalFailureReport(const HierarchicalFrame& frame, const HierarchicalFailures& failures) {
    // An unknown daemon kind gives port 0, and then no machine is looked up.
    int port = hierarchicalStreamPort(frame.origin);
    Machine* originator = port > 0 ? Machine::get_machine(frame.originator.c_str()) : nullptr;
    if (originator == nullptr) {
        dprintfx(D_ALWAYS, "%s: No failure report of delivery %lld can go to %s (port %d).\n",
                 __PRETTY_FUNCTION__, frame.id, frame.originator.c_str(), port);
        return 0;
    }
    return Machine::queueTransaction(originator, "hierarchical", port,
                                     new HierarchicalFailureOut(frame, failures), SockStream, 0);
}

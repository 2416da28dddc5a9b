/*
 * Sends the report as one record and then waits for an integer reply. The outcome of each stream
 * operation is kept in status, and the first failure ends the exchange. reInit decides separately
 * whether a failed report is tried again.
 */
#include "DistributeFailOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "util/Dprintf.h"

DistributeFailOutboundTransaction::DistributeFailOutboundTransaction(const string& step, const string& cluster,
                                                                     int why)
    : OutboundTransAction(DistributeFailCmd, SockStream), step_id(step), cluster_name(cluster), reason(why) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
}

void DistributeFailOutboundTransaction::do_command() {
    const char* fn = "virtual void DistributeFailOutboundTransaction::do_command()";
    dprintfx(D_ALWAYS, "SA:%s:Distributing Step %s failed, report main CM.\n", fn, step_id.c_str());
    stream->encode();
    if (!(status = stream->route(step_id))) {
        dprintfx(D_ALWAYS, "SA:%s:can't send step id\n", fn);
        return;
    }
    // The reason travels between the two names, unlike the constructor's order; the receiver has
    // to read step, reason, cluster.
    if (!(status = stream->route(reason))) {
        dprintfx(D_ALWAYS, "SA:%s:can't send failed reason\n", fn);
        return;
    }
    if (!(status = stream->route(cluster_name))) {
        dprintfx(D_ALWAYS, "SA:%s:can't send cluster name\n", fn);
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) return;
    int ack = 0;
    stream->decode();
    // Any integer counts as success, since only its arrival is tested and not its value.
    status = stream->route(ack) && stream->skiprecord();
    if (!status) dprintfx(D_ALWAYS, "%s:can't receive ack\n", fn);
}

// Counts in its own member and ignores the argument. With retry_max 5, calls one to five return
// RETRY; the sixth raises retry_count to 6, logs that number and returns DEQUEUE.
OutboundTransAction::ReInitRC_t DistributeFailOutboundTransaction::reInit(int) {
    if (++retry_count <= retry_max) return RETRY;
    dprintfx(D_ALWAYS,
             "SA:(%s): Sched tried to report failue of distribution of job %s to central manager %d times. Giving "
             "up.\n",
             "virtual OutboundTransAction::ReInitRC_t DistributeFailOutboundTransaction::reInit(int)",
             step_id.c_str(), retry_count);
    return DEQUEUE;
}

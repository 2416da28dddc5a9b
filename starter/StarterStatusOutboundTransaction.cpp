/*
 * Sends the step's current status to the start daemon: the step id, the status record, the end of
 * the record, then a read of the answer. do_command stops at the first part that cannot be sent
 * and leaves status at 0. A failed attempt is counted by reInit under the shared retry rule.
 */
#include "StarterStatusOutboundTransaction.h"

#include <cerrno>

#include "StarterOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/Step.h"
#include "util/Dprintf.h"
#include "JobMgr.h"
#include "job/Status.h"
#include "status/StatusMgr.h"

StarterStatusOutboundTransaction::StarterStatusOutboundTransaction(Step* s, JobMgr* mgr)
    : OutboundTransAction(JobStatusCmd, SockStream), job_mgr(mgr), step(s) {
    origin = QV_XactStarter;
    destination = QV_XactStartd;
}

OutboundTransAction::ReInitRC_t StarterStatusOutboundTransaction::reInit(int) {
    // The null name selects the "Status" wording of the log lines.
    return starterRetry(*this, retry_count, retry_max, nullptr);
}

void StarterStatusOutboundTransaction::do_command() {
    string id = step ? step->id() : string();
    stream->encode();
    status = stream->route(id);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not send step id to Startd, errno=%d.\n", id.c_str(), errno);
        return;
    }
    // Without a job manager or status manager there is no record, which is handled like a failed
    // send.
    Status* record = job_mgr != nullptr && job_mgr->status_mgr != nullptr ? job_mgr->status_mgr->statusRec()
                                                                            : nullptr;
    status = record != nullptr && record->routeFastPath(*stream);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Cannot send status object for step(%s).\n",
                 "virtual void StarterStatusOutboundTransaction::do_command()", id.c_str());
        return;
    }
    status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS | D_CATALOG, 29, 55, "%1$s: 2539-425 Cannot send end of record for step %2$s.\n",
                 dprintf_command(), id.c_str());
        return;
    }
    stream->decode();
    // The rest of the answer is skipped only if ack was read. A failed read does not change
    // status, which still tells whether the sending worked.
    if (stream->route(ack)) stream->skiprecord();
}

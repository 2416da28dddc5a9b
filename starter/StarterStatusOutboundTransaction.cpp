#include "StarterStatusOutboundTransaction.h"

#include <cerrno>

#include "StarterOutboundTransaction.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/Step.h"
#include "util/Dprintf.h"
#include "util/NotImplemented.h"

StarterStatusOutboundTransaction::StarterStatusOutboundTransaction(Step* s, JobMgr* mgr)
    : OutboundTransAction(JobStatusCmd, SockStream), job_mgr(mgr), step(s) {
    origin = QV_XactStarter;
    destination = QV_XactStartd;
}

OutboundTransAction::ReInitRC_t StarterStatusOutboundTransaction::reInit(int) {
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
    // The step's Status comes from its status manager, not built yet: the
    // record is not sent, so the start daemon never reads half of one.
    status = notImplemented("StatusMgr::statusRec", 0);
    dprintfx(D_ALWAYS, "%s: Cannot send status object for step(%s).\n",
             "virtual void StarterStatusOutboundTransaction::do_command()", id.c_str());
}

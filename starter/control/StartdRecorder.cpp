/*
 * Turns each enqueued transaction into a line of text in `sent`, delivers nothing, and returns
 * whatever code a test has put in `answer`.
 */
#include "control/StartdRecorder.h"

#include "JobMgr.h"
#include "Starter.h"
#include "StarterStatusOutboundTransaction.h"
#include "fwork/OutboundTransAction.h"
#include "status/StatusMgr.h"

namespace enqueued {
std::vector<std::string> sent;
int answer = Starter::RC_OK;
}  // namespace enqueued

Starter::ReturnCode_t Starter::enqueueToStartd(OutboundTransAction* t) {
    // Held while the entry is built, as cleanupJob keeps no claim on a transaction it has handed
    // over.
    t->get_ref("recorder");
    std::string entry = std::to_string(t->getCommand());
    if (auto* report = dynamic_cast<StarterStatusOutboundTransaction*>(t)) {
        Status* record = report->job_mgr != nullptr ? report->job_mgr->status_mgr->statusRec() : nullptr;
        entry += std::string(" ") + (record != nullptr ? record->stateName() : "-");
    }
    enqueued::sent.push_back(entry);
    t->rel_ref("recorder");
    return (ReturnCode_t)enqueued::answer;
}

// The status manager's one way to the start daemon, alone in its file so
// that a test program can link a recorder in its place.
#include "StatusMgr.h"

#include "Starter.h"
#include "StarterStatusOutboundTransaction.h"

int StatusMgr::reportStatus() {
    if (Starter::theStarter == nullptr) return Starter::RC_FAIL;
    return Starter::theStarter->enqueueToStartd(new StarterStatusOutboundTransaction(the_step, job_mgr));
}

// The daemon's calls into the step state machine, the forced transitions
// and the end of steps, which are not built yet: each logs what it would
// have done and changes nothing.
#include "NotImplemented.h"
#include "WmDaemon.h"

void WmDaemon::vacateStep(ScheddStep*, QvMachine*) { notImplemented("WmDaemon::vacateStep"); }
void WmDaemon::verifyJobStatus(ScheddStep*) { notImplemented("WmDaemon::verifyJobStatus"); }
void WmDaemon::completeNonRestartableJob(ScheddStep*, MailId) {
    notImplemented("WmDaemon::completeNonRestartableJob");
}
void WmDaemon::notifyUser(ScheddStep*, MailId, Step::state_code) { notImplemented("WmDaemon::notifyUser"); }
void WmDaemon::forceReject(ScheddStep*, const string&, const string&, bool) {
    notImplemented("WmDaemon::forceReject");
}
void WmDaemon::forceRemoveByMachine(ScheddStep*, const string&) {
    notImplemented("WmDaemon::forceRemoveByMachine");
}
void WmDaemon::noVerification(ScheddStep*, int) { notImplemented("WmDaemon::noVerification"); }

// The mail about a step's end, which is not built yet: it logs what it
// would have done and sends nothing.
#include "NotImplemented.h"
#include "WmDaemon.h"

void WmDaemon::notifyUser(ScheddStep*, MailId, Step::state_code) { notImplemented("WmDaemon::notifyUser"); }

// The hostname resolution pass of start-up: every machine of the registry
// resolves its addresses once, outside any lock, so that the first
// transactions find them resolved.
#include <cstring>
#include <vector>

#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "fwork/Machine.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
const char* const HOSTNAME_THREAD = "WmDaemon::hostnameResolutionThread";

void hostnameThreadBody(void*) { WmDaemon::hostnameResolutionThread(); }
}  // namespace

void WmDaemon::startHostnameThread() {
    // Uncontrolled and without the configuration lock, so that a SIGHUP
    // never waits for a name-resolution pass.
    int rc = ScheddWorkers::start(Thread::default_attrs, hostnameThreadBody, nullptr,
                           Thread::NO_CONFIG_LOCK_AT_STARTUP, HOSTNAME_THREAD);
    if (rc < 0 && rc != Thread::NOT_STARTED)
        dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                 HOSTNAME_THREAD, Thread::active_thread_count(), strerror(-rc));
}

void WmDaemon::hostnameResolutionThread() {
    const char* label = "static void WmDaemon::hostnameResolutionThread()";
    dprintfx(D_COMMAND, "%s: Entered\n", label);
    std::vector<Machine*> machines;
    Machine::MachineSync.pr();
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr;
         m = Machine::machineNamePath.next(cursor)) {
        m->get_ref(label);
        machines.push_back(m);
    }
    Machine::MachineSync.v();
    dprintfx(D_COMMAND, "%s: Copied to machine list\n", label);
    for (Machine* m : machines) {
        dprintfx(D_COMMAND, "%s: resolving %s\n", label, m->getName().c_str());
        m->get_addr_info();
        m->rel_ref(label);
    }
    dprintfx(D_COMMAND, "%s: Exiting\n", label);
}

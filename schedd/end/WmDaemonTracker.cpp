// The owner's tracker program, run as the owner when a step starts running
// and when it ends, each run on a thread of its own that waits for it. The
// tracker gets no lock of the daemon; the step reference taken when the run
// is asked for keeps the step record alive until it is over.
#include <cstdlib>
#include <cstring>

#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "TrackerProcess.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/FileDesc.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"

namespace {

// What the thread gets: the step (one reference held) and the state.
struct TrackerArgs {
    WmDaemon* wm;
    ScheddStep* ss;
    Step::state_code state;
};

// The tracker's standard error is logged in pieces of at most this size.
const int TRACKER_PIECE = 132;

}  // namespace

void WmDaemon::invokeTracker(ScheddStep* ss, Step::state_code state) {
    const char* label = "void WmDaemon::invokeTracker(ScheddStep*, Step::State_t)";
    TrackerArgs* args = new TrackerArgs{this, ss, state};
    ss->get_stepRef(label);
    int rc = ScheddWorkers::start(Thread::default_attrs, trackerThread, args, Thread::UNCONTROLLED_THREAD,
                           "WmDaemon::trackerThread");
    if (rc >= 0) {
        dprintfx(D_THREAD, "%s: Allocated new thread, running thread count = %d\n", label,
                 Thread::active_thread_count());
        return;
    }
    if (rc != Thread::NOT_STARTED) {
        dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n", label,
                 Thread::active_thread_count(), strerror(-rc));
        dprintfx(D_ALWAYS, "Cannot start new thread to run tracker for %s. rc = %d.\n", ss->ssid.c_str(), rc);
    }
    ss->rel_stepRef(label);
    delete args;
}

void WmDaemon::trackerThread(void* arg) {
    TrackerArgs* args = static_cast<TrackerArgs*>(arg);
    args->wm->trackerProcess(args->ss, args->state);
    args->ss->rel_stepRef("static void WmDaemon::trackerThread(void*)");
    delete args;
}

int WmDaemon::trackerProcess(ScheddStep* ss, Step::state_code state) {
    // What the child needs is copied under the step lock; the run holds
    // none.
    const char* label = "void WmDaemon::trackerProcess(ScheddStep*, Step::State_t)";
    ss->ShareLock(label);
    WmStep* step = ss->step;
    string program = step->stepVars()->trackerProgram();
    string argument = step->stepVars()->trackerArgument();
    string owner = jobOwner(step->job());
    string code;
    code.sprintf("%d", step->returnCode());
    ss->UnLock(label);
    if (argument.empty()) argument = "ARG NOT SET";

    TrackerProcess process(owner);
    ArgList args;
    if (args.add(program.c_str()) != 0 || args.add(ss->ssid.c_str()) != 0 || args.add(argument.c_str()) != 0 ||
        args.add(Step::stateName(state)) != 0 || args.add(code.c_str()) != 0) {
        dprintfx(D_ALWAYS, "%s: Unable to prepare arguments for tracker process(%s).\n", label, program.c_str());
        return -1;
    }
    Event exited;
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    if (process.open(&exited, fds, program.c_str(), args.argv()) != 0) {
        dprintfx(D_ALWAYS, "%s: Unable to spawn tracker process(%s).\n", label, program.c_str());
        for (FileDesc* fd : fds) delete fd;
        return -1;
    }
    dprintfx(D_JOB, "invokeTracker: invoked program %s for %s with state %s and completion code %s.\n",
             program.c_str(), ss->ssid.c_str(), Step::stateName(state), code.c_str());
    delete fds[0];
    delete fds[1];
    char piece[TRACKER_PIECE + 1];
    bool first = true;
    for (;;) {
        ssize_t n = fds[2]->read(piece, TRACKER_PIECE);
        if (n <= 0) break;
        piece[n] = '\0';
        if (first) dprintfx(D_ALWAYS, "Output from monitor program:\n");
        first = false;
        dprintfx(D_ALWAYS | D_NOHEADER, "\t%s", piece);
    }
    delete fds[2];
    return exited.wait();
}

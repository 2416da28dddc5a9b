// The scale-across timer: a step whose clusters do not all send their
// resources within the cluster's SCALE_ACROSS_TIMEOUT is vacated. One
// thread per armed timer waits for it, holding a reference on the step's
// record, and ends after one wake-up (run out or cancelled).
#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "thread/Event.h"
#include "thread/Timer.h"
#include "util/Dprintf.h"

#include <mutex>
#include <set>

namespace {

// The steps whose timer a thread waits for; each such thread holds a
// reference on the step's record, so the steps outlive their entries.
std::mutex& waitingLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::multiset<WmStep*>& waiting() {
    static auto* steps = new std::multiset<WmStep*>;
    return *steps;
}

}  // namespace

void WmStep::startSATimer(ScheddStep* ss) {
    const char* label = "void WmStep::startSATimer(ScheddStep*)";
    if (sa_timer == nullptr) sa_timer = new Timer();
    if (sa_event == nullptr) sa_event = new Event();
    int seconds = QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->integer("SCALE_ACROSS_TIMEOUT") : 300;
    if (sa_timer->enable(seconds * 1000, sa_event) != 1) return;
    ss->get_stepRef(label);
    string name = "Scale across timer for step " + id();
    {
        std::lock_guard<std::mutex> hold(waitingLock());
        waiting().insert(this);
    }
    int rc = ScheddWorkers::start(scaleAcrossTimerThread, ss, Thread::UNCONTROLLED_THREAD, name.c_str());
    if (rc >= 0) return;
    {
        std::lock_guard<std::mutex> hold(waitingLock());
        waiting().erase(waiting().find(this));
    }
    // No thread waits for the timer: it is disarmed and the thread's
    // reference goes. Only a real failure is logged; NOT_STARTED is the
    // daemon shutting down.
    sa_timer->cancel();
    if (rc != Thread::NOT_STARTED)
        dprintfx(D_ALWAYS, "%s: Cannot start scale across timer thread for step %s.\n", label, id().c_str());
    ss->rel_stepRef(label);
}

void WmStep::cancelSATimer() {
    if (sa_timer != nullptr) sa_timer->cancel();
}

void WmStep::cancelAllSATimers() {
    std::lock_guard<std::mutex> hold(waitingLock());
    for (WmStep* step : waiting()) step->cancelSATimer();
}

bool WmStep::saTimerArmed() const { return sa_timer != nullptr && sa_timer->state() == Timer::TIMER_ARMED; }

void WmStep::scaleAcrossTimerThread(void* arg) {
    ScheddStep* ss = static_cast<ScheddStep*>(arg);
    ss->step->scaleAcrossTimer(ss);
    {
        std::lock_guard<std::mutex> hold(waitingLock());
        waiting().erase(waiting().find(ss->step));
    }
    ss->rel_stepRef("static void WmStep::scaleAcrossTimerThread(void*)");
}

void WmStep::scaleAcrossTimer(ScheddStep* ss) {
    const char* label = "void WmStep::scaleAcrossTimer(ScheddStep*)";
    sa_event->wait();
    ss->Lock(label);
    sa_event->reset();  // for the next dispatch's timer
    if (sa_timer->state() == Timer::TIMER_EXPIRED && (flags() & FLAG_DISPATCHING) != 0) {
        StepClusterSet::cursor_t c = nullptr;
        for (QvMCluster* cl = firstStepCluster(c); cl != nullptr; cl = nextStepCluster(c)) {
            WmClusterAttribute* attribute = clusterAttribute(c);
            if (attribute == nullptr) break;
            if (attribute->machineStatus().size() > 0) continue;
            dprintfx(D_ALWAYS, "%s: Step %s timed out waiting for resources.\n", label, id().c_str());
            WmDaemon::theWmDaemon->vacateStep(ss, nullptr);
            break;
        }
    }
    ss->UnLock(label);
}

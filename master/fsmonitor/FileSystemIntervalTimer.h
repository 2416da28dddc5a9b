// Checks every file system monitor of one configuration each period: the
// first pass at once, on the thread that builds it, then every `minutes`
// on the timer's own thread. A reread replaces it: the building thread
// retires the old one (its period stopped, no pass of it acts again) and a
// thread of its own destroys it, waiting for a pass under way. The timer
// owns its monitors.
#ifndef QV_MASTER_FSMONITOR_FILE_SYSTEM_INTERVAL_TIMER_H
#define QV_MASTER_FSMONITOR_FILE_SYSTEM_INTERVAL_TIMER_H

#include <atomic>

#include "FileSystemMonitor.h"
#include "thread/IntervalTimer.h"
#include "thread/ThreadAttrs.h"

class FileSystemIntervalTimer : public IntervalTimer {
public:
    // Takes the monitors of `monitors` in list order (the list keeps its
    // links; the monitors become the timer's).
    FileSystemIntervalTimer(UiList<FileSystemMonitor>& monitors, int minutes);
    ~FileSystemIntervalTimer() override;

    // One pass: each monitor checked in order, the global control lock given
    // up meanwhile when the calling thread holds it.
    void work();
    void IntervalAction() override { work(); }
    // Stops the period without waiting (the building thread may hold the
    // locks a pass waits for) and makes any later pass do nothing.
    void retire();
    // Stops the timer, waits until no pass runs, then deletes it.
    void destroy();
    // The destroy thread's body.
    static void destroy(void* timer);
    // The attributes the destroy thread starts with (a test makes the start
    // fail through them).
    static ThreadAttrs* destroyThreadAttrs;

    int monitorCount() const { return _monitor_count; }
    FileSystemMonitor* monitor(int i) const { return _monitors[i]; }

private:
    int _interval;
    FileSystemMonitor** _monitors;
    int _monitor_count;
    std::atomic<bool> retired{false};
};

#endif

/*
 * Runs the checks of a set of monitors on a period and ends them without cutting off a pass under
 * way. The constructor copies the monitor pointers, makes one pass, then starts the period;
 * shutting down stops the period first and waits second.
 */
#include "FileSystemIntervalTimer.h"

#include <limits.h>

#include "thread/Thread.h"

ThreadAttrs* FileSystemIntervalTimer::destroyThreadAttrs = &Thread::default_attrs;

// The longest period that fits is INT_MAX / 60000 = 35791 minutes; from 35792 on it is held at
// INT_MAX milliseconds instead of overflowing.
FileSystemIntervalTimer::FileSystemIntervalTimer(UiList<FileSystemMonitor>& monitors, int minutes)
    : _interval(minutes > INT_MAX / 60000 ? INT_MAX : minutes * 60000),
      _monitors(new FileSystemMonitor*[monitors.size() > 0 ? monitors.size() : 1]),
      _monitor_count(monitors.size()) {
    UiList<FileSystemMonitor>::cursor_t cursor = 0;
    int i = 0;
    while (FileSystemMonitor* monitor = monitors.next(cursor)) _monitors[i++] = monitor;
    work();
    // Started only after the first pass, so the building thread and the timer's thread do not walk
    // the monitors together.
    update_interval(_interval);
}

FileSystemIntervalTimer::~FileSystemIntervalTimer() {
    // The passes use the monitors: none may run while they go.
    update_interval(0);
    wait_till_inactive();
    for (int i = 0; i < _monitor_count; i++) delete _monitors[i];
    delete[] _monitors;
}

void FileSystemIntervalTimer::work() {
    if (retired.load()) return;
    // statfs and the actions' mails may block: the other controlled threads
    // go on meanwhile.
    bool had_control = Thread::holdsControl();
    if (had_control) Thread::loseControl();
    for (int i = 0; i < _monitor_count && !retired.load(); i++) _monitors[i]->check();
    if (had_control) Thread::gainControl();
}

void FileSystemIntervalTimer::retire() {
    retired.store(true);
    update_interval(0);
}

void FileSystemIntervalTimer::destroy() {
    update_interval(0);
    wait_till_inactive();
    delete this;
}

void FileSystemIntervalTimer::destroy(void* timer) { static_cast<FileSystemIntervalTimer*>(timer)->destroy(); }

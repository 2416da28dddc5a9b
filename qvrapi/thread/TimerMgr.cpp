/*
 * Supplies the select timeout and time-of-day updates that managers share.
 */
#include "thread/TimerMgr.h"

#include <sys/time.h>

#include "thread/Timer.h"

void TimerMgr::ready() { Timer::select_timer = &Timer::window_time; }

void TimerMgr::refetchTod() { gettimeofday(&Timer::tod, nullptr); }

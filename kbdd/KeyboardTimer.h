// The keyboard idle daemon's polling timer: each tick checks that the
// master is still there, then runs one poll of the platform without the
// global control lock, since an X call may block.
#ifndef QV_KBDD_KEYBOARD_TIMER_H
#define QV_KBDD_KEYBOARD_TIMER_H

#include "thread/IntervalTimer.h"

class KeyboardTimer : public IntervalTimer {
public:
    void IntervalAction() override;
};

#endif

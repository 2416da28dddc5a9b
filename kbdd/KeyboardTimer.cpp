/*
 * Gives up the control lock just around the platform's poll and takes it back before the tick
 * returns.
 */
#include "KeyboardTimer.h"

#include "Kbdd.h"
#include "KbddGeneric.h"
#include "thread/Thread.h"

void KeyboardTimer::IntervalAction() {
    Kbdd* kbdd = Kbdd::theKbdd;
    if (kbdd == nullptr) return;
    kbdd->check_orphan();
    Thread::loseControl();
    if (KbddGeneric* platform = kbdd->getPlatform()) platform->checkKeyboard();
    Thread::gainControl();
}

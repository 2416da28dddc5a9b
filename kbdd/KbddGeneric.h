// The platform side of the keyboard idle daemon: what a display of one kind
// needs to tell how long its user has been idle. The daemon owns its one
// platform object and calls it from the keyboard timer's thread only.
#ifndef QV_KBDD_KBDD_GENERIC_H
#define QV_KBDD_KBDD_GENERIC_H

#include <X11/Xlib.h>

class KbddGeneric {
public:
    virtual ~KbddGeneric() {}

    // Reads the platform's settings (start-up and every reconfiguration).
    virtual void init_x_kbdd() {}
    // One poll: tells the daemon when the user was active in the period.
    virtual void checkKeyboard() {}
    // Gives the display connection up, if one is open.
    virtual void closeDisplay() {}

protected:
    Display* dpy = nullptr;
    int screen = 0;
    Window rootwindow = 0;
};

#endif

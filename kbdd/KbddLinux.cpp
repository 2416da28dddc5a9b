/*
 * Watches the user's activity through the X screen saver's idle time and passes it on to the
 * daemon object. Control alternates between two states held in keybd_mouse_monitor_enabled. While
 * it is 0, checkKeyboard counts polls and now and then runs init_x_screen_saver_ext; while it is
 * 1, each poll asks active() for the idle time. A failed query closes the connection and falls
 * back to the first state. dpy and saver_info are shared by both halves, so init_x_kbdd sets only
 * the pace of the retries.
 */
#include "KbddLinux.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "Kbdd.h"
#include "thread/ConfigHoldsGivenUp.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"

namespace {
const char* const DISPLAY_NAME = ":0";
KbddLinux* makeKbddLinux() { return new KbddLinux(); }
KbddLinuxMaker kbdd_linux_maker = makeKbddLinux;
}  // namespace

KbddLinux* allocKbddLinux() { return kbdd_linux_maker(); }
// A null maker puts the built-in one back, so kbdd_linux_maker can be called unchecked.
void setKbddLinuxMaker(KbddLinuxMaker maker) { kbdd_linux_maker = maker ? maker : makeKbddLinux; }

KbddLinux::KbddLinux() : keybd_mouse_idle(INT_MAX) {}

KbddLinux::~KbddLinux() {
    // The display is closed by the owner (closeDisplay) while the object is
    // whole; the information block is the X library's malloc'd memory.
    if (saver_info != nullptr) XFree(saver_info);
}

int KbddLinux::pollsPerUpdateSetting() {
    return Kbdd::theKbdd ? Kbdd::theKbdd->configuredInt("POLLS_PER_UPDATE", 0) : 0;
}

void KbddLinux::init_x_kbdd() {
    int polls = pollsPerUpdateSetting();
    if (polls == 0) {
        polls = DEFAULT_POLLS_PER_UPDATE;
    } else if (polls < 0) {
        // The counter counts up from 0 and would never meet it: the set-up
        // would never be tried again.
        dprintfx(D_ALWAYS, "POLLS_PER_UPDATE %d is below 1: the default, %d, is used.\n", polls,
                 (int)DEFAULT_POLLS_PER_UPDATE);
        polls = DEFAULT_POLLS_PER_UPDATE;
    }
    PollsPerUpdate = polls;
    dprintfx(D_ALWAYS, "Set %s to %d\n", "POLLS_PER_UPDATE", polls);
}

void KbddLinux::checkKeyboard() {
    const char* label = __PRETTY_FUNCTION__;
    if (!keybd_mouse_monitor_enabled) {
        if (Polls == 0) {
            ConfigHoldsGivenUp released(label);
            init_x_screen_saver_ext();
        }
        // The counter also moves in the poll that attempts the set-up. With PollsPerUpdate 3 it
        // runs 0, 1, 2, 0, so attempts fall on polls 1, 4 and 7; with 1 it stays at 0 and each
        // poll attempts.
        if (++Polls >= PollsPerUpdate) Polls = 0;
        // A set-up that has just succeeded goes on to the idle test in this same poll.
        if (!keybd_mouse_monitor_enabled) return;
    }
    int was_active;
    {
        // The inner block ends this object's life before update_startd is called.
        ConfigHoldsGivenUp released(label);
        was_active = active();
    }
    if (was_active) {
        dprintfx(D_FULLDEBUG, "Not idle\n");
        if (Kbdd::theKbdd) Kbdd::theKbdd->update_startd();
    }
}

int KbddLinux::active() {
    // Stays at INT_MAX, the longest idle time, when the query fails.
    keybd_mouse_idle = INT_MAX;
    if (dpy != nullptr && saver_info != nullptr && xQueryInfo(dpy, rootwindow, saver_info)) {
        // Clamped before the narrowing: 3000000000 ms cast straight to int would come out negative
        // and count as active.
        keybd_mouse_idle = (int)(saver_info->idle > (unsigned long)INT_MAX ? INT_MAX : saver_info->idle);
        dprintfx(D_FULLDEBUG, "screen saver idle time = %d seconds\n", keybd_mouse_idle / 1000);
        int period = Kbdd::theKbdd ? Kbdd::theKbdd->pollingFrequencyMs() : Kbdd::DEFAULT_POLLING_FREQUENCY * 1000;
        // Strictly below: with a period of 5000 ms, an idle time of 4999 is active and 5000 is
        // not.
        return keybd_mouse_idle < period;
    }
    printf("Display DOES NOT supports ScreenSaverExtension\n");
    fflush(stdout);
    // Polls is left as it stands, so the next set-up waits until the counter comes round to 0.
    keybd_mouse_monitor_enabled = 0;
    // The set-up comes back with a connection of its own.
    closeDisplay();
    return 0;
}

void KbddLinux::closeDisplay() {
    if (dpy == nullptr) return;
    xCloseDisplay(dpy);
    // Null stands for no connection: a second closeDisplay returns at once and active() skips the
    // query.
    dpy = nullptr;
}

void KbddLinux::open_display() {
    dprintfx(D_ALWAYS, "Attempting to connect to X server on '%s'\n", DISPLAY_NAME);
    EffectiveIdentity::setEuid(0);
    dpy = xOpenDisplay(DISPLAY_NAME);
    EffectiveIdentity::unsetEuid();
    if (dpy != nullptr) dprintfx(D_ALWAYS, "Connection completed on '%s'\n", DISPLAY_NAME);
    else dprintfx(D_ALWAYS, "Connection failed on '%s'\n", DISPLAY_NAME);
}

void KbddLinux::init_x_screen_saver_ext() {
    xSetIOErrorHandler(x_io_error_handler);
    // Each attempt opens a connection of its own: the earlier one goes first.
    closeDisplay();
    open_display();
    if (dpy == nullptr) {
        dprintfx(D_ALWAYS, "Could not open display\n");
        return;
    }
    dprintfx(D_FULLDEBUG, "Display = %08lx\n", (unsigned long)(uintptr_t)dpy);
    // A missing extension is only logged here; the monitor is still enabled below, and it is the
    // failing query in active() that turns it off.
    if (xQueryExtension(dpy)) dprintfx(D_FULLDEBUG, "Display supports ScreenSaverExtension\n");
    else dprintfx(D_ALWAYS, "Display DOES NOT supports ScreenSaverExtension\n");
    if (saver_info != nullptr) {
        xFree(saver_info);
        saver_info = nullptr;
    }
    saver_info = xAllocInfo();
    if (saver_info == nullptr) {
        dprintfx(D_ALWAYS, "Unable to allocate XScreenSaverInfo storage for XScreenSaverQueryInfo call\n");
        // The display stays open with the monitor off; the next attempt, or the owner, closes it.
        return;
    }
    dprintfx(D_FULLDEBUG, "saver_info = %08lx\n", (unsigned long)(uintptr_t)saver_info);
    screen = xDefaultScreen(dpy);
    rootwindow = xRootWindow(dpy, screen);
    keybd_mouse_monitor_enabled = 1;
}

int KbddLinux::x_io_error_handler(Display*) {
    // Saved first, since the identity switch and the logging may change errno.
    int error = errno;
    // The log belongs to the daemon's own user, not to root.
    bool switched = geteuid() == 0;
    if (switched) EffectiveIdentity::setEuid((int)getuid());
    dprintfx(D_ALWAYS, "Got X I/O Error, errno = %d, XScreenSaverInfo will exit this process.\n", error);
    if (switched) EffectiveIdentity::unsetEuid();
    return 0;
}

// ---- the X calls ----
Display* KbddLinux::xOpenDisplay(const char* name) { return XOpenDisplay(name); }
void KbddLinux::xCloseDisplay(Display* display) { XCloseDisplay(display); }
void KbddLinux::xSetIOErrorHandler(XIOErrorHandler handler) { XSetIOErrorHandler(handler); }
bool KbddLinux::xQueryExtension(Display* display) {
    int event_base = 0, error_base = 0;
    return XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
}
XScreenSaverInfo* KbddLinux::xAllocInfo() { return XScreenSaverAllocInfo(); }
void KbddLinux::xFree(XScreenSaverInfo* info) { XFree(info); }
bool KbddLinux::xQueryInfo(Display* display, Window window, XScreenSaverInfo* info) {
    return XScreenSaverQueryInfo(display, window, info) != 0;
}
int KbddLinux::xDefaultScreen(Display* display) { return XDefaultScreen(display); }
Window KbddLinux::xRootWindow(Display* display, int number) { return XRootWindow(display, number); }

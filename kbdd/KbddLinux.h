// The Linux platform of the keyboard idle daemon: the X server of display
// ":0" and its screen saver extension, which counts how long no key or
// pointer input has come. A poll that finds the user active asks the daemon
// to tell the start daemon (Kbdd::update_startd).
//
// The X calls go through the protected virtual members at the bottom, so
// that a test answers them while the logic above them stays the daemon's.
// Every member runs on the keyboard timer's thread, which holds the
// configuration lock shared; each X call is made with that lock given up.
#ifndef QV_KBDD_KBDD_LINUX_H
#define QV_KBDD_KBDD_LINUX_H

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "KbddGeneric.h"

class KbddLinux : public KbddGeneric {
public:
    KbddLinux();
    // Frees the information block. The owner closes the display
    // (closeDisplay) before it deletes the object, while the X calls are
    // still the subclass's.
    ~KbddLinux() override;

    // POLLS_PER_UPDATE: the polls between two set-up attempts.
    void init_x_kbdd() override;
    void checkKeyboard() override;
    void closeDisplay() override;

    // Whether the display's user was active within the polling period;
    // a failed idle query disables the monitor (and closes the display).
    int active();
    // Connects to the display and its screen saver extension; on success
    // the monitor is enabled. An earlier connection is closed first.
    void init_x_screen_saver_ext();
    // The X library's handler of a lost connection: its line, after which
    // the library ends the process.
    static int x_io_error_handler(Display* display);

    int monitorEnabled() const { return keybd_mouse_monitor_enabled; }
    int idleMs() const { return keybd_mouse_idle; }
    int polls() const { return Polls; }
    int pollsPerUpdate() const { return PollsPerUpdate; }

    enum { DEFAULT_POLLS_PER_UPDATE = 24 };

protected:
    // Opens ":0" as root (the display's socket and authority are root's to
    // reach), the thread's identity given back after.
    void open_display();

    // ---- the X calls ----
    virtual Display* xOpenDisplay(const char* name);
    virtual void xCloseDisplay(Display* display);
    virtual void xSetIOErrorHandler(XIOErrorHandler handler);
    virtual bool xQueryExtension(Display* display);
    virtual XScreenSaverInfo* xAllocInfo();
    virtual void xFree(XScreenSaverInfo* info);
    // True when the idle time was read into `info`.
    virtual bool xQueryInfo(Display* display, Window window, XScreenSaverInfo* info);
    virtual int xDefaultScreen(Display* display);
    virtual Window xRootWindow(Display* display, int screen);

    // The POLLS_PER_UPDATE setting (0 when not set).
    virtual int pollsPerUpdateSetting();

    int keybd_mouse_monitor_enabled = 0;
    int keybd_mouse_idle;
    int Polls = 0;
    int PollsPerUpdate = DEFAULT_POLLS_PER_UPDATE;
    XScreenSaverInfo* saver_info = nullptr;  // owned (X's allocation)
};

// The platform object the daemon makes (a KbddLinux); a test installs its
// own maker.
typedef KbddLinux* (*KbddLinuxMaker)();
KbddLinux* allocKbddLinux();
void setKbddLinuxMaker(KbddLinuxMaker maker);

#endif

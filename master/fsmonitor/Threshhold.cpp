/*
 * Turns a series of measured values into single low and high actions, and carries those actions
 * out. check() compares each value with the one before it and, on a crossing, calls the subclass's
 * action, which builds a text, logs it and mails it through the master. The direction and the
 * previous value carry over from one check to the next, so low and high actions alternate.
 * Suspending also drains daemons and switches logs and accounting; terminating ends in a shutdown
 * of the master.
 */
#include "Threshhold.h"

#include "Master.h"
#include "util/Dprintf.h"
#include "util/ScaledNumber.h"

// With a lower value of 100 the previous value starts at 101, so a first value of 50 fires.
// INT64_MAX is kept as it is because adding 1 would overflow. Starting with GOING_DOWN means no
// recovery is reported before a fall.
Threshhold::Threshhold(const char* name, const char* unit, int64_t lower, int64_t upper, Master* master)
    : _name(name),
      _unit(unit),
      _lower_threshhold(lower),
      _upper_threshhold(upper),
      _master(master),
      // Just above the lower value, so that a first value below it counts
      // as a fall.
      _prev_value(lower == INT64_MAX ? lower : lower + 1),
      _direction(GOING_DOWN) {}

// With limits 100 and 200, the values 150, 90, 150, 80, 210 run the low action at 90 and the high
// one at 210. The second fall, to 80, is silent because the direction is already GOING_UP.
void Threshhold::check(int64_t value, string& msg) {
    // Stored before any action runs, because actionText() quotes it as the current value.
    _current_value = value;
    if (_direction == GOING_DOWN) {
        if (_prev_value >= _lower_threshhold && value < _lower_threshhold) {
            lowAction(msg);
            _direction = GOING_UP;
        }
    } else if (_prev_value <= _upper_threshhold && value > _upper_threshhold) {
        highAction(msg);
        _direction = GOING_DOWN;
    }
    _prev_value = value;
}

void Threshhold::tellAdministrator(string& subject, string& text) {
    // The 0 asks for no log tail in the mail.
    if (_master) _master->mail_to_admin(subject.c_str(), text.c_str(), 0);
}

string Threshhold::formatted(int64_t value) const {
    ScaledNumber number(value);
    number.createUnitLabels(_unit.c_str());
    return number.format(ScaledNumber::DECIMAL);
}

string Threshhold::actionText(const string& msg, const char* what, int64_t limit) const {
    return msg + "\n" + _name + what + formatted(limit) + "\nit is currently at " + formatted(_current_value);
}

void NotifyThreshhold::lowAction(string& msg) {
    string subject = _name + " Low";
    string text = actionText(msg, " has fallen below the specified lower Notify threshhold of ", _lower_threshhold);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    tellAdministrator(subject, text);
}

void NotifyThreshhold::highAction(string& msg) {
    string subject = "Filesystem Space recovered";
    string text = actionText(msg, " has recovered and is now above specified upper Notify threshhold of ",
                             _upper_threshhold);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    tellAdministrator(subject, text);
}

void SuspendThreshhold::daemonsAndLines(string& text, int on) {
    if (_flags & LOGS) text += on ? "\nQuiverstack logs are being resumed" : "\nQuiverstack logs are being stopped";
    if (_flags & SAVELOGS)
        text += on ? "\nQuiverstack savelogs are being resumed" : "\nQuiverstack savelogs are being stopped";
    // These are the master's command masks, not the flag bits: the flag SCHEDD is 4, the same
    // number as STARTD_MASK, so the two sets must not be mixed.
    const int SCHEDD_MASK = 1;
    const int STARTD_MASK = 4;
    for (int mask : {SCHEDD_MASK, STARTD_MASK}) {
        if (!(_flags & (mask == SCHEDD_MASK ? SCHEDD : STARTD))) continue;
        const char* daemon = mask == SCHEDD_MASK ? "Schedd" : "Startd";
        text += "\n";
        text += daemon;
        text += on ? " is being resumed" : " is being drained";
        // Without a master the text still names the daemon, but no command is sent.
        if (_master == nullptr) continue;
        if (on) _master->sendResumeCommand(mask);
        else _master->sendDrainCommand(mask);
    }
    if (_flags & HISTORY) text += on ? "\nAccounting is being turned on" : "\nAccounting is being turned off";
    if (_flags & RESERVATION_HISTORY)
        text += on ? "\nReservation accounting is being turned on" : "\nReservation accounting is being turned off";
}

void SuspendThreshhold::switches(int on) {
    if (_master == nullptr) return;
    if (_flags & LOGS) _master->enableLogs(on);
    if (_flags & SAVELOGS) _master->enableSavelogs(on);
    if (_flags & HISTORY) _master->enableAccounting(on);
    if (_flags & RESERVATION_HISTORY) _master->enableReservationAccounting(on);
}

// The order matters: the daemon commands go out while the text is built, then come the log line
// and the mail, and the switches last.
void SuspendThreshhold::act(string& msg, int on) {
    string subject = on ? "Quiverstack resumed" : "Quiverstack suspended";
    string text = on ? actionText(msg, " has risen above the upper Suspend threshhold of ", _upper_threshhold)
                     : actionText(msg, " has fallen below the specified lower Suspend threshhold of ",
                                  _lower_threshhold);
    daemonsAndLines(text, on);
    // Written while the log is still on.
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    tellAdministrator(subject, text);
    switches(on);
}

void TerminateThreshhold::lowAction(string& msg) {
    string subject = "Quiverstack terminated";
    string text = "Quiverstack is being terminated because " +
                  actionText(msg, " has fallen below the specified lower Terminate threshhold of ", _lower_threshhold);
    // The line is written even while a suspend has the log stopped.
    int previous = _master ? _master->enableLogs(1) : 1;
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    if (_master) _master->enableLogs(previous);
    // Mailed before the shutdown is asked for, so the reason is sent while the master is still
    // running normally.
    tellAdministrator(subject, text);
    // A machine out of space is a failure, not an administrator's order:
    // the master ends with 1.
    if (_master) _master->fatalShutdown();
}

// One threshold of a file system monitor: a lower and an upper value with
// hysteresis. A value that falls below the lower value (coming from at or
// above it) runs the low action once; a later rise above the upper value
// (coming from at or below it) runs the high action once; equality never
// fires. The actions mail the administrators and call the master's
// services; without a master they only log. Made and checked by the monitor
// that holds it, on one thread at a time (the building thread, then the
// timer's); it holds no lock of its own.
#ifndef QV_MASTER_FSMONITOR_THRESHHOLD_H
#define QV_MASTER_FSMONITOR_THRESHHOLD_H

#include <stdint.h>

#include "util/String.h"

class Master;

class Threshhold {
public:
    enum Direction { GOING_UP = 0, GOING_DOWN = 1 };

    // `name` starts every action's text ("File System Size", "Available
    // Inodes"); `unit` labels the values ("B", or empty). `master` is not
    // owned and may be null.
    Threshhold(const char* name, const char* unit, int64_t lower, int64_t upper, Master* master);
    virtual ~Threshhold() {}
    Threshhold(const Threshhold&) = delete;
    Threshhold& operator=(const Threshhold&) = delete;

    // Record that a directory of that kind lies on the monitored file
    // system; only a suspend threshold keeps them.
    virtual void setLogs(int) {}
    virtual void setSavelogs(int) {}
    virtual void setSchedd(int) {}
    virtual void setStartd(int) {}
    virtual void setHistory(int) {}
    virtual void setReservationHistory(int) {}
    virtual void lowAction(string&) {}
    virtual void highAction(string&) {}

    // One checked value; `msg` describes the file system.
    void check(int64_t value, string& msg);
    // mail_to_admin(subject, text, 0) when there is a master.
    void tellAdministrator(string& subject, string& text);

    Direction direction() const { return _direction; }
    int64_t currentValue() const { return _current_value; }

protected:
    // `value` with the threshold's unit.
    string formatted(int64_t value) const;
    // msg + "\n" + name + `what` + limit + "\nit is currently at " + now.
    string actionText(const string& msg, const char* what, int64_t limit) const;

    string _name;
    string _unit;
    int64_t _current_value = 0;
    int64_t _lower_threshhold;
    int64_t _upper_threshhold;
    Master* _master;
    int64_t _prev_value;
    Direction _direction;
};

class NotifyThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    void lowAction(string& msg) override;
    void highAction(string& msg) override;
};

// Drains the daemons and stops logs, save-logs and accounting when space
// runs short, and resumes what it stopped when space comes back, for the
// kinds of directory that lie on the file system.
class SuspendThreshhold : public Threshhold {
public:
    // The flags' bits in their word.
    enum { LOGS = 1 << 0, SAVELOGS = 1 << 1, SCHEDD = 1 << 2, STARTD = 1 << 3, HISTORY = 1 << 4,
           RESERVATION_HISTORY = 1 << 5 };

    using Threshhold::Threshhold;
    void setLogs(int on) override { setFlag(LOGS, on); }
    void setSavelogs(int on) override { setFlag(SAVELOGS, on); }
    void setSchedd(int on) override { setFlag(SCHEDD, on); }
    void setStartd(int on) override { setFlag(STARTD, on); }
    void setHistory(int on) override { setFlag(HISTORY, on); }
    void setReservationHistory(int on) override { setFlag(RESERVATION_HISTORY, on); }
    void lowAction(string& msg) override { act(msg, 0); }
    void highAction(string& msg) override { act(msg, 1); }

    unsigned flags() const { return _flags; }

private:
    // The suspend (`on` 0) or the resume.
    void act(string& msg, int on);
    void setFlag(unsigned bit, int on) { _flags = (on & 1) ? (_flags | bit) : (_flags & ~bit); }
    // The drains (`on` 0) or resumes of the daemons, while the text is
    // built, and each set flag's line.
    void daemonsAndLines(string& text, int on);
    // Logs, save-logs and accounting switched, after the mail.
    void switches(int on);

    unsigned _flags = 0;
};

// Shuts the master down when space runs out; it has no high action.
class TerminateThreshhold : public Threshhold {
public:
    using Threshhold::Threshhold;
    void lowAction(string& msg) override;
};

#endif

/*
 * Holds three process-wide settings behind one mutex, each starting at its default. Every getter
 * and setter takes the lock for its whole body, so any thread may call them, and a getter's result
 * is made before the lock is released.
 */
#include "util/MailSettings.h"

#include "thread/Mutex.h"

const char* const MailSettings::DEFAULT_MAIL_PROGRAM = "/usr/sbin/sendmail";
const char* const MailSettings::DEFAULT_RAS_INTERPRETER = "/usr/bin/python3";

namespace {

struct Values {
    Mutex mtx;  // guards the members below
    string mail_program{MailSettings::DEFAULT_MAIL_PROGRAM};
    int mail_time_limit = MailSettings::DEFAULT_MAIL_TIME_LIMIT;
    string ras_interpreter{MailSettings::DEFAULT_RAS_INTERPRETER};
};

// Made on first use, so that a mail sent from a static constructor finds it.
Values& values() {
    // Never deleted, so a static destructor that runs at exit can still use it.
    static Values* v = new Values;
    return *v;
}

}  // namespace

string MailSettings::mailProgram() {
    MutexLock held(values().mtx);
    return values().mail_program;
}

void MailSettings::setMailProgram(const char* path) {
    MutexLock held(values().mtx);
    // Null and "" both bring back the default, so the stored path is not empty.
    values().mail_program = (path && *path) ? path : DEFAULT_MAIL_PROGRAM;
}

int MailSettings::mailTimeLimit() {
    MutexLock held(values().mtx);
    return values().mail_time_limit;
}

void MailSettings::setMailTimeLimit(int seconds) {
    MutexLock held(values().mtx);
    // Zero or less means the default, not "no limit"; 30 stays 30.
    values().mail_time_limit = seconds > 0 ? seconds : DEFAULT_MAIL_TIME_LIMIT;
}

string MailSettings::rasInterpreter() {
    MutexLock held(values().mtx);
    return values().ras_interpreter;
}

void MailSettings::setRasInterpreter(const char* path) {
    MutexLock held(values().mtx);
    values().ras_interpreter = (path && *path) ? path : DEFAULT_RAS_INTERPRETER;
}

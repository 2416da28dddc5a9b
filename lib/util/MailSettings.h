// Process-wide settings of the mail and RAS family: the program LocalMailer
// submits mail through, how long that program may run, and the interpreter
// the RAS module runs its merge program with. The configuration code sets
// them at start-up and on reconfiguration; until then the defaults hold.
// Any thread may call every member: an internal mutex guards the values and
// readers get copies.
#ifndef QV_UTIL_MAIL_SETTINGS_H
#define QV_UTIL_MAIL_SETTINGS_H

#include "util/String.h"

class MailSettings {
public:
    static const char* const DEFAULT_MAIL_PROGRAM;     // "/usr/sbin/sendmail"
    static const char* const DEFAULT_RAS_INTERPRETER;  // "/usr/bin/python3"
    // Mails go out while callers hold locks (the spool error lock, the
    // configuration lock), so a stuck mail program must not hold them long.
    enum { DEFAULT_MAIL_TIME_LIMIT = 30 };  // seconds

    // The mail program: an absolute path, run with "-oi" and one argument
    // per recipient, the message on its standard input. Null or empty sets
    // the default back.
    static string mailProgram();
    static void setMailProgram(const char* path);

    // Seconds the mail program may run before it is killed; below 1 sets the
    // default back.
    static int mailTimeLimit();
    static void setMailTimeLimit(int seconds);

    // An absolute path. The RAS module uses it whenever it is given a bare
    // interpreter name, so that no program is ever found through PATH. Null
    // or empty sets the default back.
    static string rasInterpreter();
    static void setRasInterpreter(const char* path);
};

#endif

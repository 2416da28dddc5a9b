// Sends a mail from this machine: send submits it as an RFC 5322 message to
// the local mail transfer agent through the mail program of MailSettings
// (run with "-oi" and one argument per recipient, never through a shell).
// The program may run for MailSettings::mailTimeLimit() seconds and is then
// killed: callers send while holding locks. Whoever creates a LocalMailer
// deletes it; one thread uses it at a time.
#ifndef QV_UTIL_LOCAL_MAILER_H
#define QV_UTIL_LOCAL_MAILER_H

#include "util/Mailer.h"

class LocalMailer : public Mailer {
public:
    LocalMailer();
    ~LocalMailer() override;

    // 0 when the mail program took the mail (it exited with 0); -1 when the
    // mail was refused, the program could not be run, failed or ran too
    // long (all logged).
    int send() override;

    // The message as send hands it to the mail program: To, Subject and
    // Date headers, an empty line, the body (ending with a line end).
    string message();
};

#endif

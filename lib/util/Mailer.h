// The mail family's base: a mail is addressed with initialize, filled with
// append_line and handed on with send, each mailer its own way (LocalMailer
// to this machine's mail transfer agent, the ClusterMailer family to another
// cluster). The checks of recipients and subject are made here, once, for
// every mailer. Whoever creates a mailer deletes it; one thread uses a
// mailer at a time.
#ifndef QV_UTIL_MAILER_H
#define QV_UTIL_MAILER_H

#include "util/SimpleVector.h"
#include "util/String.h"

class Mailer {
public:
    Mailer();
    virtual ~Mailer();
    Mailer(const Mailer&) = delete;
    Mailer& operator=(const Mailer&) = delete;

    // Addresses the mail and starts its body afresh.
    // `recipient` is a blank-separated list. A list holding any control
    // character is refused whole; otherwise each entry must be a user name
    // or local-part@domain and must not start with "-", and an entry that
    // is not is refused with a log line while the others stay. `second` is
    // the submitting host or empty: a bare user name is mailed at that host.
    // One trailing new line of `subject` is dropped; any other CR or LF in
    // it refuses the mail (a user's job name can hold one). Returns 0, or -1
    // when the mail is refused (logged); send then sends nothing.
    virtual int initialize(const string& recipient, const string& second, const string& subject);
    // Appends the formatted text to the body as it is: callers end their
    // lines themselves.
    virtual void append_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Hands the mail on. 0, or -1 when it was refused or could not be sent
    // (logged either way).
    virtual int send() = 0;

    // What initialize accepted.
    bool refused() const { return refused_mail; }
    int addressCount() const { return addresses.size(); }
    const string& address(int i) { return addresses[i]; }
    const string& subject() const { return mail_subject; }
    const string& body() const { return mail_body; }

protected:
    // Logs why the mail was not sent; the subclasses' send calls it first
    // and stops when it returns nonzero.
    int checkSendable(const char* mailer_name);

private:
    bool refused_mail;
    bool initialized;
    SimpleVector<string> addresses;
    string mail_subject;
    string mail_body;
};

#endif

// The master's mails to the administrators: a daemon's obituary, the notice
// that a daemon exceeded its restart limit, and the general mail of the
// master's other problems. A mail goes only when QUIVR_ADMIN names someone;
// the log tails are read by the master itself (LogTail).
#include <vector>

#include "LogTail.h"
#include "Master.h"
#include "config/Configuration.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"

namespace {
// Passed by every dprintfToBuf call here, ahead of the two numbers that select the catalog text
// and the format with its arguments.
const DebugFlags CATALOG = 0x82;

// Adds the last `lines` lines of `log` to the mail, between the catalog's
// head and foot texts (21, 35 and 36).
void appendTail(LocalMailer& mail, const string& log, const string& label, int lines, bool obituary) {
    string text;
    dprintfToBuf(text, CATALOG, 21, 35, "***** The last %d lines of the \"%s\" logfile follow: *****\n\n", lines,
                 label.c_str());
    // Texts go through "%s" here and for the log lines below, so that a percent sign in a name or
    // a log is not taken for a conversion.
    mail.append_line("%s", text.c_str());
    std::vector<string> tail;
    if (LogTail::read(log, lines, tail)) {
        for (const string& line : tail) mail.append_line("%s", line.c_str());
    } else {
        // An unreadable log does not stop the mail: this note takes the place of the tail and the
        // foot text still follows.
        dprintfx(D_ALWAYS, "Can't open %s\n", log.c_str());
        mail.append_line("Can't open %s\n", log.c_str());
    }
    if (obituary)
        dprintfToBuf(text, CATALOG, 21, 36, "\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n",
                     lines, label.c_str());
    else
        dprintfToBuf(text, CATALOG, 21, 36, "\n ***** End of the last %d lines of the \"%s\"  *****\n\n", lines,
                     label.c_str());
    mail.append_line("%s", text.c_str());
}
}  // namespace

// An empty result tells the callers to send nothing. It comes from a missing configuration, an
// empty list or an empty first entry. Otherwise each name is followed by a space, so "root" and
// "ops" give "root ops ".
string Master::adminRecipients() {
    std::shared_ptr<const Configuration> config = configuration();
    std::vector<string> admins = config ? config->list("QUIVR_ADMIN") : std::vector<string>();
    string recipients;
    if (admins.empty() || admins[0].empty()) return recipients;
    for (const string& admin : admins) recipients += admin + " ";
    return recipients;
}

// The one place where the three kinds of mail below are sent, after their text is complete.
void Master::sendAdminMail(LocalMailer& mail) { mail.send(); }

// `status` is a wait status as waitpid() reports it, not a plain exit code; `log` is the file
// whose tail is added to the mail.
void Master::obituary(int status, const string& name, const string& executable, const string& log) {
    dprintfx(D_FULLDEBUG, "Entering Master::obituary\n");
    string recipients = adminRecipients();
    // PublishObituaries silences only this mail; the other two depend on the recipients alone.
    if (PublishObituaries && !recipients.empty()) {
        dprintfx(D_FULLDEBUG, "Sending obituary to %s\n", recipients.c_str());
        LocalMailer mail;
        string text;
        dprintfToBuf(text, CATALOG, 21, 32, "Quiverstack Problem\n");
        mail.initialize(recipients, "", text);
        string host = myHostName();
        // The low seven bits hold the signal, and zero means a normal exit. The mask leaves out
        // the core dump bit: 139 is 128 + 11 and is reported as signal 11.
        if (status & 0x7f) {
            dprintfToBuf(text, CATALOG, 21, 33, "\"%s\" on \"%s\" died due to signal %d\n\n", name.c_str(),
                         host.c_str(), status & 0x7f);
        } else {
            // The exit code is in the second byte, so a status of 768 is reported as 3.
            dprintfToBuf(text, CATALOG, 21, 34, "\"%s (configured as %s)\" on \"%s\" exited with status %d.\n\n",
                         name.c_str(), executable.c_str(), host.c_str(), (status >> 8) & 0xff);
        }
        mail.append_line("%s", text.c_str());
        appendTail(mail, log, name, Lines, true);
        sendAdminMail(mail);
    }
    dprintfx(D_FULLDEBUG, "Leaving Master::obituary\n");
}

// Only announces the termination, in the mail and the log; nothing in this method stops the
// master, so that is left to the caller.
void Master::mail_exceeded_restarts_per_hour(const char* name) {
    dprintfx(D_FULLDEBUG, "Entering Master::mail_exceeded_restarts_per_hour\n");
    string recipients = adminRecipients();
    if (!recipients.empty()) {
        dprintfx(D_FULLDEBUG, "Sending mail to %s\n", recipients.c_str());
        LocalMailer mail;
        string text;
        dprintfToBuf(text, CATALOG, 21, 32, "Quiverstack Problem\n");
        mail.initialize(recipients, "", text);
        dprintfToBuf(text, CATALOG, 21, 37, "HELP!\n\n");
        mail.append_line("%s", text.c_str());
        dprintfToBuf(text, CATALOG, 21, 38, "The Quivr_master Daemon on [%s] has exceeded %d restarts/hour for [%s]\n",
                     myHostName().c_str(), RestartsPerHour, name);
        mail.append_line("%s", text.c_str());
        dprintfToBuf(text, CATALOG, 21, 39, "Quiverstack will be terminated.\n");
        mail.append_line("%s", text.c_str());
        sendAdminMail(mail);
        dprintfx(D_ALWAYS, "%s daemon exceeded Restarts_Per_Hour\n", name);
        dprintfx(D_ALWAYS, "Quiverstack will be terminated.\n");
    }
    dprintfx(D_FULLDEBUG, "Leaving Master::mail_exceeded_restarts_per_hour\n");
}

// The general mail, also used by the file system thresholds. A null subject or message is sent as
// empty text, and a `lines` of 0 or less leaves out the tail of the master's own log.
void Master::mail_to_admin(const char* subject, const char* message, int lines) {
    dprintfx(D_FULLDEBUG, "Entering Master::mail_to_admin\n");
    string recipients = adminRecipients();
    if (!recipients.empty()) {
        dprintfx(D_FULLDEBUG, "Sending mail to %s\n", recipients.c_str());
        LocalMailer mail;
        mail.initialize(recipients, "", subject ? subject : "");
        mail.append_line("%s\n\n", message ? message : "");
        if (lines > 0)
            appendTail(mail, MasterLog, MasterLog, lines, false);
        sendAdminMail(mail);
    }
    dprintfx(D_FULLDEBUG, "Leaving Master::mail_to_admin\n");
}

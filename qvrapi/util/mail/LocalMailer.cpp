/*
 * Sends a mail by running the configured mail program with the recipients as arguments and the
 * complete message as its input. send first refuses a mail that fails checkSendable or a program
 * without an absolute path, then lets TimedChild run the program within the time limit. It returns
 * 0 only if that run succeeds; otherwise it logs the reason and returns -1.
 */
#include "util/LocalMailer.h"

#include <time.h>

#include "util/TimedChild.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"
#include "util/MailSettings.h"

namespace {

// Header lines are folded before this length (RFC 5322 recommends 78).
const int HEADER_FOLD = 78;

// "Thu, 13 Feb 1989 23:32:00 +0100", in English whatever the locale.
string rfc5322Date(time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    localtime_r(&when, &t);
    // The offset in minutes: 19800 seconds give 330, printed as +0530.
    long offset = t.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken first, so hours and minutes are both positive: -210 becomes 210 and prints
    // as -0330.
    if (offset < 0) offset = -offset;
    string text;
    text.sprintf("%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[t.tm_wday], t.tm_mday, months[t.tm_mon],
                 t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

}  // namespace

LocalMailer::LocalMailer() {}

LocalMailer::~LocalMailer() {}

string LocalMailer::message() {
    string text = "To: ";
    // Counts the "To: " already written.
    int line_length = 4;
    for (int i = 0; i < addressCount(); ++i) {
        const string& a = address(i);
        if (i > 0) {
            // The 2 stands for the comma and space. At length 70 an address of 8 characters would
            // reach 80, so it goes to a new line, which then counts 1 for its leading space plus
            // 8.
            if (line_length + 2 + a.length() > HEADER_FOLD) {
                text += ",\n ";
                line_length = 1;
            } else {
                text += ", ";
                line_length += 2;
            }
        }
        text += a;
        line_length += a.length();
    }
    text += "\nSubject: ";
    text += subject();
    text += "\nDate: ";
    text += rfc5322Date(time(nullptr));
    // The empty line ends the headers; what follows is body.
    text += "\n\n";
    text += body();
    if (body().length() > 0 && body()[body().length() - 1] != '\n') text += "\n";
    return text;
}

int LocalMailer::send() {
    if (checkSendable("LocalMailer") != 0) return -1;
    string recipients;
    for (int i = 0; i < addressCount(); ++i) {
        if (i > 0) recipients += " ";
        recipients += address(i);
    }
    string program = MailSettings::mailProgram();
    if (program.length() == 0 || program[0] != '/') {
        dprintfx(D_ALWAYS, "%s: Mail \"%s\" to %s not sent: the mail program \"%s\" is not an absolute path.\n",
                 dprintf_command(), subject().c_str(), recipients.c_str(), program.c_str());
        return -1;
    }
    ArgList args;
    args.add(program.c_str());
    // -oi: a line holding a single "." is mail text, not the end of input.
    args.add("-oi");
    // One argument per address, so the program receives each recipient separately.
    for (int i = 0; i < addressCount(); ++i) args.add(address(i).c_str());

    int limit = MailSettings::mailTimeLimit();
    string output, why;
    if (TimedChild::run(program.c_str(), args.argv(), message(), limit, output, why) != 0) {
        dprintfx(D_ALWAYS, "%s: Mail \"%s\" to %s could not be sent: %s %s.\n", dprintf_command(),
                 subject().c_str(), recipients.c_str(), program.c_str(), why.c_str());
        // What the program printed often tells more than its exit status, so it is logged as well.
        TimedChild::logOutput("mail program", output);
        return -1;
    }
    dprintfx(D_FULLDEBUG, "%s: Mail \"%s\" sent to %s.\n", dprintf_command(), subject().c_str(),
             recipients.c_str());
    return 0;
}

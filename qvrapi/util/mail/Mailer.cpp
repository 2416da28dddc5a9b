/*
 * Checks and stores the recipients, subject and body of one mail; the sending is done elsewhere. A
 * mailer must be initialized first, because that clears the addresses, subject and body of the
 * mail before it, and text appended earlier is lost. The outcome is kept in two flags, which
 * checkSendable turns into a yes or no with a logged reason.
 */
#include "util/Mailer.h"

#include <stdarg.h>

#include "util/Dprintf.h"

namespace {

// Recipients reach the mail program as arguments, never through a shell,
// but the mail program reads them itself: a leading "-" would be an option,
// and "/path" or "|program" a delivery into a file or a program. So only
// plain names and addresses pass.
const int MAX_ADDRESS = 254;

bool isControl(char c) {
    // Where char is signed, a byte such as 0xc3 would be negative and count as below 0x20 without
    // the cast.
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isNameChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; }

// A user name: letters, digits, '.', '_', '-', starting with a letter,
// digit or '_'.
bool isUserName(const char* s, int n) {
    if (n < 1 || !(isAlnum(s[0]) || s[0] == '_')) return false;
    for (int i = 0; i < n; ++i)
        if (!isNameChar(s[i])) return false;
    return true;
}

// A local part: a user name that may also hold '+' and '='.
bool isLocalPart(const char* s, int n) {
    if (n < 1 || !(isAlnum(s[0]) || s[0] == '_')) return false;
    for (int i = 0; i < n; ++i)
        if (!isNameChar(s[i]) && s[i] != '+' && s[i] != '=') return false;
    return true;
}

// A host or domain name: the characters of the framework's machine names,
// starting with a letter or digit, no empty label.
bool isHostName(const char* s, int n) {
    // The length test comes first because s[0] and s[n - 1] need at least one character. Refusing
    // a final '.' also keeps s[i + 1] below in range.
    if (n < 1 || n > 255 || !isAlnum(s[0]) || s[n - 1] == '.') return false;
    for (int i = 0; i < n; ++i) {
        if (!isNameChar(s[i])) return false;
        if (s[i] == '.' && s[i + 1] == '.') return false;
    }
    return true;
}

bool holdsControl(const string& text) {
    for (int i = 0; i < text.length(); ++i)
        if (isControl(text[i])) return true;
    return false;
}

}  // namespace

Mailer::Mailer() : refused_mail(false), initialized(false) {}

Mailer::~Mailer() {}

int Mailer::initialize(const string& recipient, const string& second, const string& subject) {
    initialized = true;
    refused_mail = false;
    addresses.clear();
    mail_subject = "";
    mail_body = "";

    string title = subject;
    // One final newline is dropped: "job\n" becomes "job", but "job\n\n" still holds one and is
    // refused.
    if (title.length() > 0 && title[title.length() - 1] == '\n') title.strtrunc(title.length() - 1);
    if (title.find('\n') >= 0 || title.find('\r') >= 0) {
        dprintfx(D_ALWAYS, "%s: Mail refused: its subject holds a line break.\n", dprintf_command());
        refused_mail = true;
        return -1;
    }
    // Stored only once it has passed, so a refused subject leaves "" behind, and the messages
    // below can quote it.
    mail_subject = title;

    // A tab or newline does not separate entries, it refuses the whole list. The message leaves
    // the list out, which keeps its control characters out of the log.
    if (holdsControl(recipient)) {
        dprintfx(D_ALWAYS, "%s: Mail \"%s\" refused: its recipient list holds a control character.\n",
                 dprintf_command(), mail_subject.c_str());
        refused_mail = true;
        return -1;
    }
    if (holdsControl(second)) {
        dprintfx(D_ALWAYS, "%s: Mail \"%s\" refused: its host name holds a control character.\n",
                 dprintf_command(), mail_subject.c_str());
        refused_mail = true;
        return -1;
    }
    // An empty host name is allowed and leaves plain user names as they are.
    if (second.length() > 0 && !isHostName(second.c_str(), second.length())) {
        dprintfx(D_ALWAYS, "%s: Mail \"%s\" refused: \"%s\" is not a host name.\n", dprintf_command(),
                 mail_subject.c_str(), second.c_str());
        refused_mail = true;
        return -1;
    }

    const char* text = recipient.c_str();
    int i = 0, n = recipient.length();
    while (i < n) {
        while (i < n && text[i] == ' ') ++i;
        int start = i;
        while (i < n && text[i] != ' ') ++i;
        // Blanks at the end of the list lead here with nothing left to take.
        if (i == start) break;
        const char* entry = text + start;
        int length = i - start;
        string name(entry, length);
        // The first '@' splits the entry. In "a@b@c" the host part is then "b@c", which isHostName
        // refuses for its '@'.
        const char* at = nullptr;
        for (int k = 0; k < length; ++k)
            if (entry[k] == '@') {
                at = entry + k;
                break;
            }
        const char* why = nullptr;
        // The later tests would refuse a leading "-" too; testing it first gives the log the exact
        // reason.
        if (entry[0] == '-') why = "it starts with \"-\"";
        else if (length > MAX_ADDRESS) why = "it is too long";
        else if (at ? !(isLocalPart(entry, static_cast<int>(at - entry)) &&
                        isHostName(at + 1, static_cast<int>(entry + length - at - 1)))
                    : !isUserName(entry, length))
            why = "it is neither a user name nor local-part@domain";
        if (why) {
            dprintfx(D_ALWAYS, "%s: Mail recipient \"%s\" refused: %s.\n", dprintf_command(), name.c_str(), why);
            // A bad entry costs only itself: the result is still 0 if another one passes.
            continue;
        }
        if (!at && second.length() > 0) name = name + "@" + second;
        addresses.insert(name);
    }
    if (addresses.size() == 0) {
        dprintfx(D_ALWAYS, "%s: Mail \"%s\" refused: no recipient is left.\n", dprintf_command(),
                 mail_subject.c_str());
        refused_mail = true;
        return -1;
    }
    return 0;
}

void Mailer::append_line(const char* format, ...) {
    string line;
    va_list args;
    va_start(args, format);
    // No newline is added, so a caller can build one line from several calls.
    line.vsprintf(format, args);
    va_end(args);
    mail_body += line;
}

int Mailer::checkSendable(const char* mailer_name) {
    // Tested before the refusal flag, which is also false in a mailer that was never initialized.
    if (!initialized) {
        dprintfx(D_ALWAYS, "%s: %s: Mail not sent: it was never addressed.\n", dprintf_command(), mailer_name);
        return -1;
    }
    if (refused_mail) {
        dprintfx(D_ALWAYS, "%s: %s: Mail not sent: it was refused when it was addressed.\n", dprintf_command(),
                 mailer_name);
        return -1;
    }
    return 0;
}

/*
 * Builds a log record from heap-allocated text fields plus a type, two times and a thread id, and
 * renders it as one line of sixteen separated fields. Construction clears the record and stamps
 * when it occurred; the printf-style setters format into a fresh malloc'd string and swap it in,
 * and the destructor frees what is held. Rendering stamps the logged time once, then writes the
 * fields in a fixed order, escaping text so that a reader can split the line again.
 */
#include "util/RASMsg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "thread/Thread.h"

const string RASMsg::_field_sep_char("|");

namespace {

// Indexed by the numeric message type, so the order must match the enum and the range check in
// toString must match the length.
const char* const TYPE_NAMES[] = {"ERROR", "WARN", "INFO", "TRACE"};

// Takes ownership of text, which must come from malloc. Callers format before calling, so a
// setter's arguments may still point at the old field.
void replace(char*& field, char* text) {
    free(field);
    field = text;
}

// "2026-01-02T03:04:05.123456Z"; empty when the time was never set.
void appendTime(string& out, const timeval& t) {
    if (t.tv_sec == 0 && t.tv_usec == 0) return;
    time_t seconds = t.tv_sec;
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char buf[64];
    // Microseconds are zero-padded to six digits, so 42 is written as .000042 and the time keeps a
    // fixed width.
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(t.tv_usec));
    out += buf;
}

// One record is one line of the log, so line ends and other control
// characters inside a field are written as escapes, and so is the
// separator; a field's trailing line ends are dropped.
void appendField(string& out, const char* text) {
    if (!text) return;
    int n = static_cast<int>(strlen(text));
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    char sep = RASMsg::_field_sep_char[0];
    for (int i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative and taken for
        // control characters below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The escape character is itself doubled; otherwise a literal backslash followed by n
        // would read back as a line end.
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(sep)) {
            out += '\\';
            out += sep;
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
}

}  // namespace

char* RASMsg::formatString(const char* format, va_list args) {
    string text;
    text.vsprintf(format ? format : "", args);
    return strdup(text.c_str());
}

void RASMsg::init(RASMessageType_t type) {
    // Null pointers let the setters and the destructor free fields that were never set, and zero
    // times count as unset.
    memset(&_msg, 0, sizeof _msg);
    _msg.msgtype = type;
    gettimeofday(&_msg.time_occurred, nullptr);
    _msg.tid = Thread::currentThreadId();
}

RASMsg::RASMsg(RASMessageType_t type) { init(type); }

RASMsg::RASMsg(RASMessageType_t type, const char* format, ...) {
    // Must come before the message is stored, since clearing the record would lose the pointer.
    init(type);
    va_list args;
    va_start(args, format);
    _msg.message = formatString(format, args);
    va_end(args);
}

RASMsg::~RASMsg() {
    // Every entry is released with free, so a text field added to the record must be listed here
    // and hold malloc'd memory.
    char* texts[] = {_msg.subject, _msg.reporter, _msg.node,  _msg.message,      _msg.detail,
                     _msg.raw_data, _msg.jobStepID, _msg.tag1, _msg.tag2, _msg.functionName, _msg.eventID};
    for (char* t : texts) free(t);
}

void RASMsg::setSubject(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.subject, formatString(format, args));
    va_end(args);
}

void RASMsg::setReporter(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.reporter, formatString(format, args));
    va_end(args);
}

void RASMsg::setMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.message, formatString(format, args));
    va_end(args);
}

void RASMsg::setDetail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.detail, formatString(format, args));
    va_end(args);
}

void RASMsg::setNode(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.node, formatString(format, args));
    va_end(args);
}

void RASMsg::setJobStepID(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.jobStepID, formatString(format, args));
    va_end(args);
}

void RASMsg::setEventId(const char* format, ...) {
    va_list args;
    va_start(args, format);
    replace(_msg.eventID, formatString(format, args));
    va_end(args);
}

void RASMsg::appendDetail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* more = formatString(format, args);
    va_end(args);
    // The old detail is copied out before replace frees it.
    string joined(_msg.detail);
    joined += more;
    free(more);
    replace(_msg.detail, strdup(joined.c_str()));
}

void RASMsg::setMsgType(RASMessageType_t type) { _msg.msgtype = type; }

const string& RASMsg::toString() {
    if (_msg.time_logged.tv_sec == 0 && _msg.time_logged.tv_usec == 0) gettimeofday(&_msg.time_logged, nullptr);
    const string& sep = _field_sep_char;
    string out;
    appendTime(out, _msg.time_occurred);
    out += sep;
    appendTime(out, _msg.time_logged);
    out += sep;
    int type = static_cast<int>(_msg.msgtype);
    out += (type >= 0 && type <= 3) ? TYPE_NAMES[type] : "UNKNOWN";
    const char* texts[] = {_msg.eventID, _msg.node,   _msg.subject,  _msg.reporter, _msg.jobStepID,
                           _msg.message, _msg.detail, _msg.raw_data, _msg.tag1,     _msg.tag2};
    for (const char* t : texts) {
        out += sep;
        appendField(out, t);
    }
    out += sep;
    out += string(static_cast<int>(_msg.tid));
    out += sep;
    appendField(out, _msg.functionName);
    out += sep;
    if (_msg.lineNumber > 0) out += string(_msg.lineNumber);
    // Kept in a member so that the returned reference outlives this call; the next call overwrites
    // it.
    str_fmt_ras_msg = out;
    return str_fmt_ras_msg;
}

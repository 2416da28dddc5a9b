// One RAS record: the fields of a reliability event and its one-line text
// form. The record owns its texts (heap C strings, freed by the setters and
// the destructor). The thread that builds a record uses it alone: it hands
// it to RASModule::printMsg or printVEMBMsg, which copy its text, and then
// deletes it.
#ifndef QV_UTIL_RAS_MSG_H
#define QV_UTIL_RAS_MSG_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/time.h>

#include "util/String.h"

enum RASMessageType_t { RAS_ERROR = 0, RAS_WARN = 1, RAS_INFO = 2, RAS_TRACE = 3 };

// The texts are owned C strings, null until set.
struct RASMessage_t {
    char* subject;
    char* reporter;
    timeval time_occurred;
    timeval time_logged;
    char* node;
    RASMessageType_t msgtype;
    char* message;
    char* detail;
    char* raw_data;
    char* jobStepID;
    char* tag1;
    char* tag2;
    int32_t tid;
    char* functionName;
    int lineNumber;
    char* eventID;
};

class RASMsg {
public:
    // The time it occurred is now; the thread is the calling one.
    explicit RASMsg(RASMessageType_t type = RAS_INFO);
    // The same, with the message text formatted printf-like.
    RASMsg(RASMessageType_t type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ~RASMsg();
    RASMsg(const RASMsg&) = delete;
    RASMsg& operator=(const RASMsg&) = delete;

    // Each setter frees the old text and keeps a heap copy of the new one,
    // formatted printf-like (formatString).
    void setSubject(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setReporter(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Adds the formatted text to the end of the detail.
    void appendDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setNode(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setJobStepID(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setEventId(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setMsgType(RASMessageType_t type);

    // The record as one line (no line end): its fields in a fixed order,
    // separated by _field_sep_char; see the framework notes for the layout.
    // The time it was logged is set on the first call. The text stays in
    // the record until the next call.
    const string& toString();

    const RASMessage_t& fields() const { return _msg; }

    // A heap text (free it) formatted printf-like; never null.
    static char* formatString(const char* format, va_list args);
    // "|": a separator inside a field is written as "\|".
    static const string _field_sep_char;

private:
    void init(RASMessageType_t type);

    RASMessage_t _msg;
    string str_fmt_ras_msg;
};

#endif

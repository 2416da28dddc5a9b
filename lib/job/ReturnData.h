// The base of the replies sent to a command or the API: who answers, the
// result, where the waiting process listens (host and port), whether more
// follows, and the messages. A Context living by its count; the
// transaction that carries it holds a reference.
#ifndef QV_JOB_RETURN_DATA_H
#define QV_JOB_RETURN_DATA_H

#include "job/RecordCodings.h"
#include "util/String.h"

// Who sends a reply.
enum ReturnCmdType {
    CMD_FROM_REMOTE_SCHEDD = 0,
    CMD_FROM_LOCAL_SCHEDD = 1,
    CMD_FROM_CENTRAL_MANAGER = 2,
    CMD_FROM_COMMAND = 3
};
// Whether more replies follow (declared ahead in fwork/QvNetProcess.h).
enum DataType : int { INTERMEDIATE_DATA = 0, FINAL_DATA = 1 };

class ReturnData : public Context {
public:
    // Command source CMD_FROM_LOCAL_SCHEDD, empty strings, return code and
    // socket port -1, type and command 0, no flags, an empty message and
    // the time stamp now.
    ReturnData();
    explicit ReturnData(ReturnCmdType source);
    // The three strings go with the members.
    ~ReturnData() override {}

    int sub_type() const override { return QV_ReturnDataType; }

    // Appends `text` to the reply's messages.
    void messages(const string& text) { messages_text += text; }
    const string& messages() const { return messages_text; }

#define QV_FIELDS_FILE "sdo/fields/ReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

// The parameters of a checkpoint order: the step, the kind of checkpoint,
// who waits for the result (host and port) and the time limit, which is a
// member by value. A CmdParms living by its count; its holder guards it.
#ifndef QV_JOB_CKPT_PARMS_H
#define QV_JOB_CKPT_PARMS_H

#include "job/CmdParms.h"
#include "job/QvLimit.h"

class CkptParms : public CmdParms {
public:
    enum ckpt_type {
        CKPT_NONE = 0,
        CKPT_AND_CONTINUE = 1,
        CKPT_AND_TERMINATE = 2,
        CKPT_AND_HOLD = 3,
        CKPT_AND_VACATE = 4,
        CKPT_AND_FLUSH = 5,
        CKPT_ABORT = 6
    };
    enum wait_option { NO_WAIT = 0, WAIT = 1 };

    // Empty strings, port -1, not an administrator's command, a checkpoint
    // time limit without values, CKPT_AND_CONTINUE and WAIT.
    explicit CkptParms(CmdType type = CMD_FROM_USER);
    // The limit and the strings go with the members, then CmdParms.
    ~CkptParms() override {}

    int sub_type() const override { return QV_CkptParmsType; }

    ckpt_type ckptType() const { return (ckpt_type)ckpt_type_value; }
    wait_option waitOption() const { return (wait_option)wait_option_value; }
    // The checkpoint type as printed in the log: its enumerator's name, or
    // "UNKNOWN".
    const char* typeName() const;
    // Called by the order's transaction when the order cannot be delivered;
    // the base has nothing to undo.
    virtual void ckptOrderFailure() {}

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/CkptParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
    // The host of the process waiting for the result. Never decoded: the
    // receiving transaction sets it from the connection's peer.
    string requester_host;
    QV_FIELD_TABLE_DECLARATION
};

#endif

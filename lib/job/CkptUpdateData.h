// The progress report of a checkpoint: the step, the event, its times and
// result, the error text and, for a checkpoint ordered from another
// cluster, the RemoteCmdParms it owns. A Context living by its count: the
// creator holds one reference and each transaction that carries it one
// more.
#ifndef QV_JOB_CKPT_UPDATE_DATA_H
#define QV_JOB_CKPT_UPDATE_DATA_H

#include "job/RecordCodings.h"
#include "job/RemoteCmdParms.h"
#include "util/String.h"

class Step;

class CkptUpdateData : public Context {
public:
    enum event_code {
        CKPT_REQUEST = 0,
        CKPT_START = 1,
        CKPT_END = 2,
        CKPT_STATUS = 3,
        CKPT_START_FAIL = 4,
        CKPT_REMOTE = 5
    };

    // Event CKPT_START, times, return code and error numbers 0, an empty
    // message, no remote parameters.
    CkptUpdateData() : event_value(CKPT_START) {}
    // Deletes the remote parameters; the strings go with the members.
    ~CkptUpdateData() override {}

    int sub_type() const override { return QV_CkptUpdateType; }

    event_code event() const { return (event_code)event_value; }
    void event(event_code e) { event_value = (int)e; }
    // The event as printed in the log: its enumerator's name, or "UNKNOWN".
    const char* eventName() const;
    // Appends to the error message.
    void ckptErrmsg(const string& text) { error_msg += text; }
    RemoteCmdParms* remoteParms() const { return remote_parms.get(); }
    // Takes `parms` over (null drops the held ones).
    void remoteParms(RemoteCmdParms* parms) { remote_parms.reset(parms); }

    // Applies the update to `step` (the caller holds its lock):
    // CKPT_REQUEST and CKPT_START go to processCkptStart, CKPT_END and the
    // master's CKPT_STATUS (its checkpoint program's result) to
    // processCkptEnd, CKPT_START_FAIL to processCkptStartFail; CKPT_REMOTE
    // and unknown events are logged and ignored. The slot's result, or 0.
    int processData(Step* step);
    // For a request: non-zero when the checkpoint may go ahead. The base
    // lets it.
    virtual int requestCkpt(Step* step);
    // The base: a request gets its reply value from requestCkpt; a
    // granted request or a start sets the step's start mark and its
    // central-manager mark, a granted request also checkpoint in progress.
    virtual int processCkptStart(Step* step);
    // The base clears checkpoint in progress and both marks, so that a
    // step never stays checkpointing after its end.
    virtual int processCkptEnd(Step* step);
    // The base does nothing.
    virtual int processCkptStartFail(Step* step);

    // The answer to a request (not routed); 0 until processCkptStart set it.
    int reply_value = 0;

#define QV_FIELDS_FILE "sdo/fields/CkptUpdateFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

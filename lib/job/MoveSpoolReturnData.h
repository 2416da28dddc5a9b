// The result of one job of a spool move, for the command that moves the
// spool of a failed job-queue daemon: the ReturnData part and the job's id
// with whether the command may now delete the job's records from the
// failed daemon's spool (1) or must keep them (0).
#ifndef QV_JOB_MOVE_SPOOL_RETURN_DATA_H
#define QV_JOB_MOVE_SPOOL_RETURN_DATA_H

#include "job/ReturnData.h"

class MoveSpoolReturnData : public ReturnData {
public:
    // The ReturnData part as ReturnData(source) makes it, an empty job id
    // and delete flag 0.
    explicit MoveSpoolReturnData(ReturnCmdType source = CMD_FROM_LOCAL_SCHEDD) : ReturnData(source) {}

    int sub_type() const override { return QV_MoveSpoolReturnDataType; }

#define QV_FIELDS_FILE "sdo/fields/MoveSpoolReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

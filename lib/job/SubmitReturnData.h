// The result of a submission or a move for the command that waits for it:
// the ReturnData part, the job's id and the host of the job's job-queue
// daemon (where the final result of a move has the moved job removed).
#ifndef QV_JOB_SUBMIT_RETURN_DATA_H
#define QV_JOB_SUBMIT_RETURN_DATA_H

#include "job/ReturnData.h"

class SubmitReturnData : public ReturnData {
public:
    // The ReturnData part as ReturnData(source) makes it, empty strings.
    explicit SubmitReturnData(ReturnCmdType source = CMD_FROM_LOCAL_SCHEDD) : ReturnData(source) {}

    int sub_type() const override { return QV_SubmitReturnDataType; }

#define QV_FIELDS_FILE "sdo/fields/SubmitReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

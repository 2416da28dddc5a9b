// The reply to a job modification: the ReturnData part and, per refused
// step, its id, the peer's answer and the error text. A ReturnData living
// by its count.
#ifndef QV_JOB_MODIFY_RETURN_DATA_H
#define QV_JOB_MODIFY_RETURN_DATA_H

#include "job/ReturnData.h"

class ModifyReturnData : public ReturnData {
public:
    // The ReturnData part as ReturnData(source) makes it, then the step id
    // list, the answer list and the error list, all empty.
    explicit ModifyReturnData(ReturnCmdType source = CMD_FROM_LOCAL_SCHEDD) : ReturnData(source) {}

    int sub_type() const override { return QV_ModifyReturnDataType; }

#define QV_FIELDS_FILE "sdo/fields/ModifyReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

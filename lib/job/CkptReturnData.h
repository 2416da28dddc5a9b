// A checkpoint's result returned to the cluster that ordered it: the
// ReturnData part (who answers, where the waiting command listens), then
// the update it returns, on which it holds one reference. A ReturnData
// living by its count.
#ifndef QV_JOB_CKPT_RETURN_DATA_H
#define QV_JOB_CKPT_RETURN_DATA_H

#include "job/CkptUpdateData.h"
#include "job/JobCodings.h"
#include "job/ReturnData.h"

class CkptReturnData : public ReturnData {
public:
    // No update: what a reader decodes into.
    CkptReturnData() : ReturnData(CMD_FROM_REMOTE_SCHEDD) {}
    CkptReturnData(CkptUpdateData* update, ReturnCmdType source);
    CkptReturnData(const CkptReturnData&) = delete;
    CkptReturnData& operator=(const CkptReturnData&) = delete;

    int sub_type() const override { return QV_CkptReturnDataType; }
    CkptUpdateData* update() const { return ckpt_update.get(); }

#define QV_FIELDS_FILE "sdo/fields/CkptReturnDataFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

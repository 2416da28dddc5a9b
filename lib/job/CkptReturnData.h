// A checkpoint's result returned to the cluster that ordered it: the
// ReturnData part (who answers, where the waiting command listens) and the
// update it returns, on which it holds one reference. Only the ReturnData
// part has a coding so far: delivery to another cluster is not built yet,
// and its wire form comes with it. A ReturnData living by its count.
#ifndef QV_JOB_CKPT_RETURN_DATA_H
#define QV_JOB_CKPT_RETURN_DATA_H

#include "job/CkptUpdateData.h"
#include "job/ReturnData.h"

class CkptReturnData : public ReturnData {
public:
    CkptReturnData(CkptUpdateData* update, ReturnCmdType source);
    ~CkptReturnData() override;
    CkptReturnData(const CkptReturnData&) = delete;
    CkptReturnData& operator=(const CkptReturnData&) = delete;

    CkptUpdateData* update() const { return ckpt_update; }

private:
    CkptUpdateData* ckpt_update;
};

#endif

#include "job/CkptReturnData.h"

namespace {
const char* const REF_LABEL = "CkptReturnData";
}

CkptReturnData::CkptReturnData(CkptUpdateData* update, ReturnCmdType source)
    : ReturnData(source), ckpt_update(update) {
    ckpt_update->get_ref(REF_LABEL);
}

CkptReturnData::~CkptReturnData() { ckpt_update->rel_ref(REF_LABEL); }

// The checkpoint order of a step of the checkpoint/restart product, as the
// master runs it: the product's job id, the checkpoint directory, the
// credential the helper runs as (one reference held), the job-queue daemon
// to report to and the product's own time limit. It travels under the
// checkpoint order's type. A CkptParms living by its count.
#ifndef QV_JOB_STASISNET_CKPT_PARMS_H
#define QV_JOB_STASISNET_CKPT_PARMS_H

#include "job/CkptParms.h"

class StasisnetCkptParms : public CkptParms {
public:
    explicit StasisnetCkptParms(CmdType type = CMD_FROM_USER);
    // The credential's reference is released with its member.
    ~StasisnetCkptParms() override {}

    CmdParmsCredential* credential() const { return credential_ref.get(); }
    // Takes a reference on `c` and releases the one held before.
    void credential(CmdParmsCredential* c) { credential_ref.reset(c); }

#define QV_FIELDS_FILE "sdo/fields/StasisnetCkptParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

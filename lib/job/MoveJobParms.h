// The parameters of a job move to another cluster: the job and the target
// cluster. A CmdParms living by its count; its holder guards it.
#ifndef QV_JOB_MOVE_JOB_PARMS_H
#define QV_JOB_MOVE_JOB_PARMS_H

#include "job/CmdParms.h"

class MoveJobParms : public CmdParms {
public:
    explicit MoveJobParms(CmdType type = CMD_FROM_USER) : CmdParms(type) {}

    int sub_type() const override { return QV_MoveJobParmsType; }

#define QV_FIELDS_FILE "sdo/fields/MoveJobParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

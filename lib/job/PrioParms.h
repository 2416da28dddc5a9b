// The parameters of a priority change: the new user priority and the steps
// and jobs it is for, with the CmdParms base's requester and verification
// data. A CmdParms living by its count; the order that carries it holds a
// reference.
#ifndef QV_JOB_PRIO_PARMS_H
#define QV_JOB_PRIO_PARMS_H

#include "job/CmdParms.h"

class PrioParms : public CmdParms {
public:
    explicit PrioParms(CmdType type = CMD_FROM_USER) : CmdParms(type), priority(0) {}

    int sub_type() const override { return QV_PrioParmsType; }

#define QV_FIELDS_FILE "sdo/fields/PrioParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

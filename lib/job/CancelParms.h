// The parameters of a cancel: the users, hosts, steps and jobs it names,
// with the CmdParms base's requester and verification data. A CmdParms
// living by its count; the order that carries it holds a reference.
#ifndef QV_JOB_CANCEL_PARMS_H
#define QV_JOB_CANCEL_PARMS_H

#include "job/CmdParms.h"

class CancelParms : public CmdParms {
public:
    explicit CancelParms(CmdType type = CMD_FROM_USER) : CmdParms(type) {}

    int sub_type() const override { return QV_CancelParmsType; }

#define QV_FIELDS_FILE "sdo/fields/CancelParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

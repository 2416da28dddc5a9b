// The parameters of a hold or a release: its kind (QvHoldType) and the
// users, hosts, steps and jobs it names, a message text for the held steps
// and the time it was sent, with the CmdParms base's requester and
// verification data. A CmdParms living by its count; the order that
// carries it holds a reference.
#ifndef QV_JOB_QV_HOLD_PARMS_H
#define QV_JOB_QV_HOLD_PARMS_H

#include "job/CmdParms.h"
#include "job/JobCodings.h"

enum QvHoldType {
    QV_HOLD_USER = 0,
    QV_HOLD_SYSTEM = 1,
    QV_HOLD_RELEASE = 2,
    QV_HOLD_REL_MOVE_JOB = 3
};

class QvHoldParms : public CmdParms {
public:
    // The command number a hold carries in its parameters (the order's own
    // code is 40).
    enum { HOLD_PARMS_COMMAND = 58 };

    explicit QvHoldParms(CmdType type = CMD_FROM_USER)
        : CmdParms(type), hold_type(QV_HOLD_USER), send_time(0) {}

    int sub_type() const override { return QV_HoldParmsType; }

#define QV_FIELDS_FILE "sdo/fields/HoldParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

// The request of an outside scheduler to register or unregister with the
// resource manager: the operation and the registration (one reference
// held). A CmdParms living by its count; the request's transaction owns it.
#ifndef QV_JOB_RM_REGISTRATION_PARMS_H
#define QV_JOB_RM_REGISTRATION_PARMS_H

#include "job/CmdParms.h"
#include "job/SchedulerRegistration.h"

class RmRegistrationParms : public CmdParms {
public:
    enum registration_op { REGISTER = 0, UNREGISTER = 1 };

    explicit RmRegistrationParms(CmdType type = CMD_FROM_USER) : CmdParms(type), registration_op_value(REGISTER) {}

    // Its own type, so the context factory makes one from the wire.
    int sub_type() const override { return QV_RmRegistrationParmsType; }

    registration_op registrationOp() const { return (registration_op)registration_op_value; }
    void registrationOp(registration_op op) { registration_op_value = (int)op; }
    SchedulerRegistration* registrationData() const { return registration.get(); }
    // Takes a reference on `r` and releases the one held before.
    void registrationData(SchedulerRegistration* r) { registration.reset(r); }

#define QV_FIELDS_FILE "sdo/fields/RmRegistrationParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

// A supercomputer machine, as the central manager's supercomputer data
// query answers it: its name. A Context living by its count.
#ifndef QV_JOB_HX_MACHINE_H
#define QV_JOB_HX_MACHINE_H

#include "job/RecordCodings.h"
#include "util/String.h"

class HxMachine : public Context {
public:
    int sub_type() const override { return QV_HxMachineType; }

#define QV_FIELDS_FILE "sdo/fields/HxMachineFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

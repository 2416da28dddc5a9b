// MachineUsage: a step's usage of one machine, named by the machine, with
// one DispatchUsage per dispatch there, oldest first. The step's list holds
// one reference on it and it holds one on each dispatch usage; the step's
// lock guards it.
#ifndef QV_JOB_MACHINE_USAGE_H
#define QV_JOB_MACHINE_USAGE_H

#include <vector>

#include "job/DispatchUsage.h"
#include "sdo/ClassFactory.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"

class MachineUsage : public Context, public QvAllocatorSlot<MachineUsage> {
public:
    MachineUsage() {}  // no name, no dispatch usages; no reference taken

    int sub_type() const override { return QV_MachineUsageType; }

    const string& name() const { return _name; }
    void name(const string& n) { _name = n; }

    const std::vector<DispatchUsage*>& dispatchUsages() const { return _dispatch_usages.entries(); }
    // Appends `d` and takes the list's reference on it, traced under
    // D_REFCOUNT and D_LOCK as "%s: DispatchUsage(%p) reference count
    // incremented to %d" with this function's signature.
    void addDispatchUsage(DispatchUsage* d);

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/MachineUsageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

// DispatchUsage: what a step's part on one machine used during one
// dispatch (the starter's and the step's usage) and its event usages.
// Counted: the machine usage's list holds one reference and the machine's
// Status one more while it points at it; the step's lock guards it.
#ifndef QV_JOB_DISPATCH_USAGE_H
#define QV_JOB_DISPATCH_USAGE_H

#include <vector>

#include "job/EventUsage.h"
#include "job/Rusage.h"
#include "sdo/ClassFactory.h"
#include "sdo/QvCountedList.h"

class DispatchUsage : public Context, public QvAllocatorSlot<DispatchUsage> {
public:
    DispatchUsage();  // two zeroed Rusage, no events; no reference taken

    int sub_type() const override { return QV_DispatchUsageType; }

    Rusage* starterRusage() const { return _starter_rusage.get(); }
    Rusage* stepRusage() const { return _step_rusage.get(); }
    const std::vector<EventUsage*>& eventUsages() const { return _event_usages.entries(); }
    // Appends `e`, taking a reference on it.
    void addEventUsage(EventUsage* e) { _event_usages.append(e); }

    // Takes `received`'s usages and events in place of its own (the newest
    // report of the same dispatch); the usage objects stay this one's.
    void assign(const DispatchUsage& received);

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/DispatchUsageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

#include "job/DispatchUsage.h"

DispatchUsage::DispatchUsage() {
    _starter_rusage.reset(Rusage::allocate());
    _step_rusage.reset(Rusage::allocate());
}

int DispatchUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS DispatchUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/DispatchUsageFields.h"
#include "sdo/FieldTableDefinition.h"

/*
 * Holds a dispatch's starter and step usage in records made at construction, and defines the field
 * table.
 */
#include "job/DispatchUsage.h"

DispatchUsage::DispatchUsage() {
    _starter_rusage.reset(Rusage::allocate());
    _step_rusage.reset(Rusage::allocate());
}

void DispatchUsage::assign(const DispatchUsage& received) {
    if (&received == this) return;
    // Copied into the existing records, so a pointer taken from starterRusage() earlier still
    // points at the current one.
    _starter_rusage->copyFrom(*received.starterRusage());
    _step_rusage->copyFrom(*received.stepRusage());
    _event_usages.assign(received.eventUsages());
}

int DispatchUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS DispatchUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/DispatchUsageFields.h"
#include "sdo/FieldTableDefinition.h"

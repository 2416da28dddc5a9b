/*
 * Gives an event usage its own starter and step records at construction, and defines its field
 * table.
 */
#include "job/EventUsage.h"

EventUsage::EventUsage() {
    _starter_rusage.reset(Rusage::allocate());
    _step_rusage.reset(Rusage::allocate());
}

int EventUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS EventUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/EventUsageFields.h"
#include "sdo/FieldTableDefinition.h"

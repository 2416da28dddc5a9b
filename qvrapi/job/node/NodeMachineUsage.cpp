/*
 * Sets up the NodeMachineUsage field table and sends fast routing through routeEntriesFast().
 */
#include "job/NodeMachineUsage.h"

int NodeMachineUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS NodeMachineUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/NodeMachineUsageFields.h"
#include "sdo/FieldTableDefinition.h"

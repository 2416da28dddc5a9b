/*
 * Passes the compact coding of a CpuUsage to routeEntriesFast and defines its field table.
 */
#include "job/CpuUsage.h"

#include <vector>

#include "sdo/Elements.h"

int CpuUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS CpuUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/CpuUsageFields.h"
#include "sdo/FieldTableDefinition.h"

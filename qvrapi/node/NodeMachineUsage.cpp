/*
 * Routes the compact form through routeEntriesFast and builds a field table that has no base from
 * the field list.
 */
#include "job/NodeMachineUsage.h"

int NodeMachineUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(NodeMachineUsage)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(NodeMachineUsage, name, member, coding)
#include "sdo/fields/NodeMachineUsageFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(NodeMachineUsage, nullptr)

/*
 * Builds the event's field table from its field list, without a base table.
 */
#include "job/RmEvent.h"


QV_FIELD_TABLE_BEGIN(RmEvent)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(RmEvent, name, member, coding)
#include "sdo/fields/RmEventFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(RmEvent, nullptr)

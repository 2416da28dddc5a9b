/*
 * Builds the record's field table from the field list, with no base table behind it.
 */
#include "job/MigrateUpdateData.h"


QV_FIELD_TABLE_BEGIN(MigrateUpdateData)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(MigrateUpdateData, name, member, coding)
#include "sdo/fields/MigrateUpdateFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(MigrateUpdateData, nullptr)

/*
 * Builds a field table based on ReturnData's, so the inherited fields count as this record's too.
 */
#include "job/ModifyReturnData.h"

QV_FIELD_TABLE_BEGIN(ModifyReturnData)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(ModifyReturnData, name, member, coding)
#include "sdo/fields/ModifyReturnDataFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(ModifyReturnData, &ReturnData::qv_field_table)

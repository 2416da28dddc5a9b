/*
 * Builds a field table whose base is that of CmdParms, which brings in the inherited fields.
 */
#include "job/MoveJobParms.h"

QV_FIELD_TABLE_BEGIN(MoveJobParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(MoveJobParms, name, member, coding)
#include "sdo/fields/MoveJobParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(MoveJobParms, &CmdParms::qv_field_table)

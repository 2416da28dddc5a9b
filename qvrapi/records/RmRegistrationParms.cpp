/*
 * Builds the registration's field table on top of that of CmdParms, so inherited fields are
 * included.
 */
#include "job/RmRegistrationParms.h"

QV_FIELD_TABLE_BEGIN(RmRegistrationParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(RmRegistrationParms, name, member, coding)
#include "sdo/fields/RmRegistrationParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(RmRegistrationParms, &CmdParms::qv_field_table)

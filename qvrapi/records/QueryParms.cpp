/*
 * Builds the query's field table and chains it to the one it inherits from CmdParms.
 */
#include "job/QueryParms.h"

QV_FIELD_TABLE_BEGIN(QueryParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(QueryParms, name, member, coding)
#include "sdo/fields/QueryParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(QueryParms, &CmdParms::qv_field_table)

/*
 * Starts the parameters with a checkpoint time limit of -1 for both values and no soft limit
 * exceeded, and extends the table of CkptParms.
 */
#include "job/StasisnetCkptParms.h"

StasisnetCkptParms::StasisnetCkptParms(CmdType type) : CkptParms(type), soft_limit_exceeded(0) {
    stsn_ckpt_time_limit.set(QvLimit::LIMIT_CKPT_TIME, -1, -1);
}

QV_FIELD_TABLE_BEGIN(StasisnetCkptParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(StasisnetCkptParms, name, member, coding)
#include "sdo/fields/StasisnetCkptParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(StasisnetCkptParms, &CkptParms::qv_field_table)

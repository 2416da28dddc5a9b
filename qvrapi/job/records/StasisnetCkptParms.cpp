/*
 * Starts the checkpoint time limit with both values at -1 and defines the field table that extends
 * that of CkptParms.
 */
#include "job/StasisnetCkptParms.h"

StasisnetCkptParms::StasisnetCkptParms(CmdType type) : CkptParms(type), soft_limit_exceeded(0) {
    stsn_ckpt_time_limit.set(QvLimit::LIMIT_CKPT_TIME, -1, -1);
}

#define QV_FIELDS_CLASS StasisnetCkptParms
#define QV_FIELDS_BASE &CkptParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/StasisnetCkptParmsFields.h"
#include "sdo/FieldTableDefinition.h"

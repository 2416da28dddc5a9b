/*
 * Describes the event by its job id, on top of RmEvent's fields.
 */
#include "job/DeleteJobRmEvent.h"

QV_FIELD_TABLE_BEGIN(DeleteJobRmEvent)
QV_FIELD_ENTRY(DeleteJobRmEvent, QV_VarResourceManagerEventJobId, job_id, QvStringCoding)
QV_FIELD_TABLE_END(DeleteJobRmEvent, &RmEvent::qv_field_table)

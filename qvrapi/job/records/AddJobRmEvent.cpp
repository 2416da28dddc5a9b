/*
 * Describes the event's job, a counted reference, on top of RmEvent's fields.
 */
#include "job/AddJobRmEvent.h"

QV_FIELD_TABLE_BEGIN(AddJobRmEvent)
QV_FIELD_ENTRY(AddJobRmEvent, QV_VarResourceManagerEventJob, _job, QvCountedRefCoding<Job>)
QV_FIELD_TABLE_END(AddJobRmEvent, &RmEvent::qv_field_table)

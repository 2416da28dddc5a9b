/*
 * Describes the event as a job count and a counted list of jobs, on top of RmEvent's fields.
 */
#include "job/AllJobsRmEvent.h"

QV_FIELD_TABLE_BEGIN(AllJobsRmEvent)
QV_FIELD_ENTRY(AllJobsRmEvent, QV_VarResourceManagerEventObjectCount, job_count, QvIntCoding)
QV_FIELD_ENTRY(AllJobsRmEvent, QV_VarResourceManagerEventJob, jobs, QvCountedListCoding<Job>)
QV_FIELD_TABLE_END(AllJobsRmEvent, &RmEvent::qv_field_table)

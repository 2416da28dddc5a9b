/*
 * Defines the event's field table: one entry for _step, over RmEvent's table.
 */
#include "job/UpdateStepRmEvent.h"

QV_FIELD_TABLE_BEGIN(UpdateStepRmEvent)
QV_FIELD_ENTRY(UpdateStepRmEvent, QV_VarResourceManagerEventStep, _step, QvCountedRefCoding<Step>)
QV_FIELD_TABLE_END(UpdateStepRmEvent, &RmEvent::qv_field_table)

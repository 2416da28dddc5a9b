/*
 * Adds the machine name to the field table taken over from RmEvent.
 */
#include "job/MachineNameRmEvent.h"

QV_FIELD_TABLE_BEGIN(MachineNameRmEvent)
QV_FIELD_ENTRY(MachineNameRmEvent, QV_VarResourceManagerEventMachineName, machine_name, QvStringCoding)
QV_FIELD_TABLE_END(MachineNameRmEvent, &RmEvent::qv_field_table)

/*
 * Adds the machines, coded by MachineRouterCoding, to RmEvent's field table.
 */
#include "job/MachineRmEvent.h"

QV_FIELD_TABLE_BEGIN(MachineRmEvent)
QV_FIELD_ENTRY(MachineRmEvent, QV_VarResourceManagerEventMachine, machines, MachineRouterCoding)
QV_FIELD_TABLE_END(MachineRmEvent, &RmEvent::qv_field_table)

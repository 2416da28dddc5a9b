/*
 * Describes the event as a machine count and the machines, which have a coding of their own, on
 * top of RmEvent's fields.
 */
#include "job/AllMachinesRmEvent.h"

QV_FIELD_TABLE_BEGIN(AllMachinesRmEvent)
QV_FIELD_ENTRY(AllMachinesRmEvent, QV_VarResourceManagerEventObjectCount, machine_count, QvIntCoding)
QV_FIELD_ENTRY(AllMachinesRmEvent, QV_VarResourceManagerEventMachine, machines, MachineRouterCoding)
QV_FIELD_TABLE_END(AllMachinesRmEvent, &RmEvent::qv_field_table)

/*
 * Adds its own fields on top of HierarchicalData's table, which it names as base, and passes
 * delivery straight to that class.
 */
#include "job/HierMasterPort.h"

void HierMasterPort::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

QV_FIELD_TABLE_BEGIN(HierMasterPort)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(HierMasterPort, name, member, coding)
#include "sdo/fields/HierMasterPortFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(HierMasterPort, &HierarchicalData::qv_field_table)

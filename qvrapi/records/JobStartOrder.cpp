/*
 * Delivers just as HierarchicalData does; what it adds is a field table that has that class's
 * table as its base.
 */
#include "job/JobStartOrder.h"

void JobStartOrder::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

QV_FIELD_TABLE_BEGIN(JobStartOrder)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(JobStartOrder, name, member, coding)
#include "sdo/fields/JobStartOrderFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(JobStartOrder, &HierarchicalData::qv_field_table)

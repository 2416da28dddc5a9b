/*
 * Leaves delivery to HierarchicalData unchanged and links its own field table to that class's, so
 * the inherited fields are coded too.
 */
#include "job/HierJobCmd.h"

void HierJobCmd::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

QV_FIELD_TABLE_BEGIN(HierJobCmd)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(HierJobCmd, name, member, coding)
#include "sdo/fields/HierJobCmdFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(HierJobCmd, &HierarchicalData::qv_field_table)

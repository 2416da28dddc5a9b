/*
 * Passes delivery on to HierarchicalData unchanged and extends that class's field table with its
 * own fields.
 */
#include "job/HierJobCmd.h"

void HierJobCmd::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

#define QV_FIELDS_CLASS HierJobCmd
#define QV_FIELDS_BASE &HierarchicalData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/HierJobCmdFields.h"
#include "sdo/FieldTableDefinition.h"

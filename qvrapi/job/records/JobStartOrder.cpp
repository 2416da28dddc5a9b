#include "job/JobStartOrder.h"

void JobStartOrder::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

#define QV_FIELDS_CLASS JobStartOrder
#define QV_FIELDS_BASE &HierarchicalData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/JobStartOrderFields.h"
#include "sdo/FieldTableDefinition.h"

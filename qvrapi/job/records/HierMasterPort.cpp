/*
 * Hands delivery of a HierMasterPort to HierarchicalData unchanged and builds its field table on
 * top of that class's table.
 */
#include "job/HierMasterPort.h"

void HierMasterPort::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

#define QV_FIELDS_CLASS HierMasterPort
#define QV_FIELDS_BASE &HierarchicalData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/HierMasterPortFields.h"
#include "sdo/FieldTableDefinition.h"

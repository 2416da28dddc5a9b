/*
 * Decodes the two maps of a JobStartOrder as counted bytes and leaves other fields, and delivery,
 * to HierarchicalData.
 */
#include "job/JobStartOrder.h"

#include <cstdlib>

#include "fwork/QvStream.h"

void JobStartOrder::deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) {
    HierarchicalData::deliver(sem, status, communique);
}

int JobStartOrder::decode(QV_Specification id, QvStream& stream) {
    string* map = id == QV_VarJobStartOrderJobMap ? &job_map : id == QV_VarJobStartOrderCredMap ? &cred_map : nullptr;
    if (map == nullptr) return HierarchicalData::decode(id, stream);
    datum bytes;
    int ok = stream.route(bytes);
    // A failed read leaves the old map in place.
    if (ok) *map = string(bytes.dptr != nullptr ? bytes.dptr : "", bytes.dsize);
    // The buffer is freed here whether or not the read worked; free accepts a null pointer.
    free(bytes.dptr);
    return ok;
}

#define QV_FIELDS_CLASS JobStartOrder
#define QV_FIELDS_BASE &HierarchicalData::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/JobStartOrderFields.h"
#include "sdo/FieldTableDefinition.h"

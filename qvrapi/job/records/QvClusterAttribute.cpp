/*
 * Gives a cluster attribute its machine status set, traces its reference counts and builds its
 * field table.
 */
#include "job/QvClusterAttribute.h"

#include "util/Dprintf.h"

namespace {

// The count lines are printed under D_ALWAYS, so this test, which needs both debug flags, is what
// keeps them out of an ordinary log.
bool traced() { return dprintf_enabled(D_REFCOUNT) && dprintf_enabled(D_MULTICLUSTER); }

}  // namespace

QvClusterAttribute::QvClusterAttribute() { machine_status.reset(new MachineStatusSet()); }


int QvClusterAttribute::get_ref(const char* label) {
    const char* who = label != nullptr ? label : "NULL";
    int count = Context::get_ref(label);
    if (traced()) dprintfx(D_ALWAYS, "+REF(QVCLUSTERATTRIBUTE): count incremented to %d, label %s.\n", count, who);
    return count;
}

int QvClusterAttribute::rel_ref(const char* label) {
    // Nothing of the object is read after the release, which may delete it.
    const char* who = label != nullptr ? label : "NULL";
    int count = Context::rel_ref(label);
    if (traced()) dprintfx(D_ALWAYS, "-REF(QVCLUSTERATTRIBUTE): count decremented to %d, label %s.\n", count, who);
    return count;
}

#define QV_FIELDS_CLASS QvClusterAttribute
#define QV_FIELDS_BASE nullptr
// The field list goes by the name WmClusterAttribute, as the type constant does, and not by the
// class name.
#define QV_FIELDS_FILE "sdo/fields/WmClusterAttributeFields.h"
#include "sdo/FieldTableDefinition.h"

/*
 * Gives the cluster attribute its machine status set and field table, and traces each change of
 * its reference count when asked to. get_ref and rel_ref leave the counting to Context and report
 * the number it returns.
 */
#include "job/QvClusterAttribute.h"

#include "util/Dprintf.h"

namespace {

// Both flags must be on; the line itself then goes out under D_ALWAYS.
bool traced() { return dprintf_enabled(D_REFCOUNT) && dprintf_enabled(D_MULTICLUSTER); }

}  // namespace

QvClusterAttribute::QvClusterAttribute() { machine_status.reset(new MachineStatusSet()); }


int QvClusterAttribute::get_ref(const char* label) {
    // A null label would otherwise reach the %s of the trace.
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

QV_FIELD_TABLE_BEGIN(QvClusterAttribute)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(QvClusterAttribute, name, member, coding)
#include "sdo/fields/WmClusterAttributeFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(QvClusterAttribute, nullptr)

/*
 * Appends dispatch usages to a machine usage, tracing their reference counts, and routes its
 * fields over a stream.
 */
#include "job/MachineUsage.h"

#include "util/Dprintf.h"

void MachineUsage::addDispatchUsage(DispatchUsage* d) {
    // Null adds no list entry; the trace below would otherwise dereference it.
    if (d == nullptr) return;
    _dispatch_usages.append(d);
    dprintfx(D_REFCOUNT | D_LOCK, "%s: DispatchUsage(%p) reference count incremented to %d\n",
             "void MachineUsage::addDispatchUsage(DispatchUsage*)", (void*)d, d->display_ref());
}

int MachineUsage::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS MachineUsage
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/MachineUsageFields.h"
#include "sdo/FieldTableDefinition.h"

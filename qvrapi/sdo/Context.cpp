#include "sdo/Context.h"

#include "ElementCoding.h"
#include "fwork/QvStream.h"
#include "fwork/TransAction.h"
#include "sdo/FieldTable.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {

// The traces of one entry written on an encoding stream (route_variable's).
int traceEntry(int ok, int id, const char* label) {
    if (ok) {
        dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
                 (long)id, label);
    } else {
        dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                 dprintf_command(), specification_name(id), (long)id, label);
    }
    return ok;
}

// `tracing`: whether D_ROUTE is on. Once per field: the usual case, written
// and not traced, costs no call.
inline int traced(int ok, int id, const char* label, bool tracing) {
    if (ok && !tracing) return ok;
    return traceEntry(ok, id, label);
}

// One entry on an encoding stream: the id, then the element. The element
// is the caller's to free.
int routeEntry(QvStream& stream, int id, Element* element, const char* label, bool tracing) {
    int ok = element != nullptr;
    if (ok) {
        int wire_id = id;
        ok = stream.route(wire_id) && element->route(stream);
    }
    return traced(ok, id, label, tracing);
}

// The base classes' fields first, so a subclass's entries follow its base's.
// What the running transaction wants sent; no transaction sends all.
struct FieldFilter : QvRouteGate {
    TransAction* running = nullptr;
    Vector<int>* wanted = nullptr;  // null or empty: every field
    bool tracing = dprintf_enabled(D_ROUTE);  // asked once per object

    FieldFilter() {
        Thread* thread = Thread::getThread();
        running = thread != nullptr ? thread->transaction() : nullptr;
        Vector<int>* ids = running != nullptr ? running->specificationVector() : nullptr;
        if (ids != nullptr && ids->size() > 0) wanted = ids;
    }
    bool wants(int id) const { return wanted == nullptr || wanted->find(id); }
    int sends(Element* value) const override { return running == nullptr || running->enableRoute(value); }
    // What a field written straight asks; without a transaction, nothing.
    const QvRouteGate* gate() const { return running != nullptr ? this : nullptr; }
};

// The entry encodeTable is on, so that fetch(id), reached through whatever
// override the class has, need not search the table for it again; when the
// base fetch is reached for an entry that puts its values straight, it
// makes no element and sets `straight` for encodeTable to write it.
struct FetchHint {
    const Context* record;
    const QvFieldEntry* entry;
    bool straight;
};
// Initial-exec: read on every field, and the general model costs a call per
// read; the library is linked by its programs, not loaded late.
thread_local FetchHint fetchHint __attribute__((tls_model("initial-exec"))) = {nullptr, nullptr, false};

// Whether a table between `top` and `table` (a base of it) holds `id`: then
// that entry, not the base's, is the field (QvFieldTable::find's order).
bool shadowed(const QvFieldTable* top, const QvFieldTable* table, int id) {
    const QvFieldEntry* found = top->find(id);
    return found < table->entries || found >= table->entries + table->count;
}

int encodeTable(Context& record, const QvFieldTable* top, const QvFieldTable* table,
                QvStream& stream, const FieldFilter& filter, const char* label) {
    if (table == nullptr) return 1;
    if (!encodeTable(record, top, table->base, stream, filter, label)) return 0;
    for (int i = 0; i < table->count; i++) {
        const QvFieldEntry& entry = table->entries[i];
        QV_Specification id = (QV_Specification)entry.id;
        if (!filter.wants(id)) continue;
        if (table == top || !shadowed(top, table, id)) fetchHint = {&record, &entry, false};
        Element* value = record.fetch(id);
        bool straight = fetchHint.straight;
        fetchHint = {nullptr, nullptr, false};
        if (straight) {
            int put = entry.put(record, stream, filter.gate());
            if (put < 0) continue;  // the transaction does not want it
            if (!traced(put, id, label, filter.tracing)) return 0;
            continue;
        }
        if (value == nullptr) continue;  // nothing held: nothing to write
        int ok = !filter.sends(value) || routeEntry(stream, id, value, label, filter.tracing);
        value->deallocate();
        if (!ok) return 0;
    }
    return 1;
}

const QvFieldEntry* findEntry(const Context& record, int id) {
    const QvFieldTable* table = record.fieldTable();
    return table != nullptr ? table->find(id) : nullptr;
}

}  // namespace

Context::Context() : RefCount(0), context_lock(1, 0, Semaphore::SEM_DEFAULT) {}

Context::~Context() {}

const char* Context::type_name() const { return type_to_string(sub_type()); }

int Context::route_value(QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE: {
        if (!encode(stream)) return 0;
        int end = QV_EndOfContext;
        return stream.route(end);
    }
    case XDR_DECODE:
        for (;;) {
            int id;
            if (!stream.route(id)) return 0;
            if (id == QV_EndOfContext) return 1;
            if (!decode((QV_Specification)id, stream)) return 0;
        }
    default:
        return 1;
    }
}

int Context::encode(QvStream& stream) {
    const QvFieldTable* table = fieldTable();
    return encodeTable(*this, table, table, stream, FieldFilter(), __PRETTY_FUNCTION__);
}

int Context::routeEntriesFast(QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE:
    case XDR_DECODE:
        return route_value(stream);
    default:
        return 0;
    }
}

int Context::decode(QV_Specification id, QvStream& stream) {
    const QvFieldEntry* entry = findEntry(*this, id);
    if (entry != nullptr) return entry->decode(*this, stream);
    if (qv_sdo::runEnd(id) != nullptr) return qv_sdo::skipEntry(stream, id);
    qv_sdo::NestingGuard guard;
    if (!guard.ok()) return 0;
    int tag;
    if (!stream.route(tag)) return 0;
    // An object under an id this class does not know is read past without
    // making it: nobody would own it.
    if (!qv_sdo::isPlainType(tag)) return qv_sdo::skipTagged(stream, tag);
    Element* value = nullptr;
    if (!qv_sdo::decodeTagged(stream, tag, value)) return 0;
    return insert(id, value);
}

Element* Context::fetch(QV_Specification id) {
    if (fetchHint.record == this && fetchHint.entry->id == id) {
        const QvFieldEntry* entry = fetchHint.entry;
        if (entry->put == nullptr) return entry->fetch(*this);
        fetchHint.straight = true;  // encodeTable writes it from the member
        return nullptr;
    }
    const QvFieldEntry* entry = findEntry(*this, id);
    return entry != nullptr ? entry->fetch(*this) : nullptr;
}

Element* Context::fetch(const char* name) {
    const QvFieldTable* table = fieldTable();
    const QvFieldEntry* entry = table != nullptr && name != nullptr ? table->find(name) : nullptr;
    return entry != nullptr ? entry->fetch(*this) : nullptr;
}

int Context::insert(QV_Specification id, Element* value) {
    int result = do_insert(id, value);
    if (value != nullptr) value->deallocate();
    return result;
}

int Context::do_insert(QV_Specification id, Element* value) {
    const QvFieldEntry* entry = findEntry(*this, id);
    if (entry == nullptr) return 1;  // not a field of this class: ignored
    return value != nullptr ? entry->insert(*this, value) : 0;
}

Element* Context::key() { return Element::allocate_string(type_name()); }

int Context::matches(Element*) { return 0; }

int Context::route_variable(QvStream& stream, QV_Specification id, const char* label) {
    if (label == nullptr) label = __PRETTY_FUNCTION__;
    if (stream.op() == XDR_DECODE) {
        int wire_id;
        if (!stream.route(wire_id)) return 0;
        return decode((QV_Specification)wire_id, stream);
    }
    if (stream.op() != XDR_ENCODE) return 1;
    Element* value = fetch(id);
    int ok = routeEntry(stream, id, value, label, dprintf_enabled(D_ROUTE));
    if (value != nullptr) value->deallocate();
    return ok;
}

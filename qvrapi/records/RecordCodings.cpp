#include "job/RecordCodings.h"

#include "fwork/QvStream.h"
#include "fwork/TransAction.h"
#include "sdo/Elements.h"
#include "thread/Thread.h"

namespace {

bool wanted(Vector<int>* ids, int id) {
    if (ids == nullptr || ids->size() == 0) return true;
    for (int i = 0; i < ids->size(); i++)
        if ((*ids)[i] == id) return true;
    return false;
}

int encodeTable(Context& record, const QvFieldTable* table, QvStream& stream, TransAction* running) {
    if (table == nullptr) return 1;
    if (!encodeTable(record, table->base, stream, running)) return 0;
    Vector<int>* ids = running != nullptr ? running->specificationVector() : nullptr;
    for (int i = 0; i < table->count; i++) {
        const QvFieldEntry& entry = table->entries[i];
        if (!wanted(ids, entry.id)) continue;
        Element* value = entry.fetch(record);
        if (value == nullptr) continue;  // nothing held: nothing to write
        bool send = running == nullptr || running->enableRoute(value);
        value->deallocate();
        if (!send) continue;
        if (!record.route_variable(stream, (QV_Specification)entry.id, __PRETTY_FUNCTION__)) return 0;
    }
    return 1;
}

}  // namespace

int qv_encode_record(Context& record, QvStream& stream) {
    Thread* thread = Thread::getThread();
    TransAction* running = thread != nullptr ? thread->transaction() : nullptr;
    return encodeTable(record, record.fieldTable(), stream, running);
}

Element* QvUIntVectorCoding::fetch(const Vector<unsigned int>& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    Vector<unsigned int>& items = const_cast<Vector<unsigned int>&>(v);
    for (int i = 0; i < items.size(); i++) array->insert(Element::allocate_int((int)items[i]));
    return array;
}

int QvUIntVectorCoding::insert(Vector<unsigned int>& v, Element* e) {
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
    int value;
    for (int i = 0; i < members.size(); i++)
        if (members[i]->type() != QV_IntegerType || !members[i]->to_int(value)) return 0;
    v.clear();
    for (int i = 0; i < members.size(); i++) {
        members[i]->to_int(value);
        v.insert((unsigned int)value);
    }
    return 1;
}

int QvUIntVectorCoding::decode(Vector<unsigned int>& v, QvStream& stream) {
    return qv_decode_plain(
        stream, [](Element* e, void* m) { return insert(*static_cast<Vector<unsigned int>*>(m), e); }, &v);
}

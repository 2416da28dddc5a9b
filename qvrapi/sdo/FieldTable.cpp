#include "sdo/FieldTable.h"

#include <cstring>

#include "ElementCoding.h"
#include "fwork/QvStream.h"

const QvFieldEntry* QvFieldTable::find(int id) const {
    for (const QvFieldTable* t = this; t != nullptr; t = t->base)
        for (int i = 0; i < t->count; i++)
            if (t->entries[i].id == id) return &t->entries[i];
    return nullptr;
}

const QvFieldEntry* QvFieldTable::find(const char* name) const {
    for (const QvFieldTable* t = this; t != nullptr; t = t->base)
        for (int i = 0; i < t->count; i++)
            if (strcmp(t->entries[i].name, name) == 0) return &t->entries[i];
    return nullptr;
}

int qv_decode_plain(QvStream& stream, int (*insert)(Element* value, void* member), void* member) {
    if (stream.op() != XDR_DECODE) return 0;
    qv_sdo::NestingGuard guard;
    if (!guard.ok()) return 0;
    int tag;
    if (!stream.route(tag)) return 0;
    // A field of plain values takes no object: none is made for it.
    if (!qv_sdo::isPlainType(tag)) return 0;
    Element* value = nullptr;
    if (!qv_sdo::decodeTagged(stream, tag, value)) return 0;
    int ok = insert(value, member);
    value->deallocate();
    return ok;
}

int QvFloatCoding::insert(double& v, Element* e) { return e != nullptr && e->to_float(v); }

int QvFloatCoding::decode(double& v, QvStream& stream) {
    return qv_decode_plain(stream, [](Element* e, void* m) { return insert(*static_cast<double*>(m), e); }, &v);
}

int QvStringCoding::insert(string& v, Element* e) {
    if (e == nullptr || e->type() != QV_StringType) return 0;
    e->to_string(v);
    return 1;
}

int QvStringCoding::decode(string& v, QvStream& stream) {
    return qv_decode_plain(stream, [](Element* e, void* m) { return insert(*static_cast<string*>(m), e); }, &v);
}

Element* QvStringVectorCoding::fetch(const Vector<string>& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    Vector<string>& items = const_cast<Vector<string>&>(v);
    for (int i = 0; i < items.size(); i++) array->insert(Element::allocate_string(items[i]));
    return array;
}

int QvStringVectorCoding::insert(Vector<string>& v, Element* e) {
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
    for (int i = 0; i < members.size(); i++)
        if (members[i]->type() != QV_StringType) return 0;
    v.clear();
    for (int i = 0; i < members.size(); i++) {
        string text;
        v.insert(members[i]->to_string(text));
    }
    return 1;
}

int QvStringVectorCoding::decode(Vector<string>& v, QvStream& stream) {
    return qv_decode_plain(
        stream, [](Element* e, void* m) { return insert(*static_cast<Vector<string>*>(m), e); }, &v);
}


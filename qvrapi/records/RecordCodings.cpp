/*
 * Codes a vector of unsigned ints as an array of int elements. fetch builds the array, insert
 * reads one back, and decode feeds insert from a stream.
 */
#include "job/RecordCodings.h"

#include "fwork/QvStream.h"
#include "sdo/Elements.h"

Element* QvUIntVectorCoding::fetch(const Vector<unsigned int>& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    Vector<unsigned int>& items = const_cast<Vector<unsigned int>&>(v);
    // A value above the int range travels as a negative number: 4294967295 goes out as -1, and
    // insert's cast restores it.
    for (int i = 0; i < items.size(); i++) array->insert(Element::allocate_int((int)items[i]));
    return array;
}

int QvUIntVectorCoding::insert(Vector<unsigned int>& v, Element* e) {
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
    int value;
    // All members are checked before v is cleared, so a wrong one leaves the old contents.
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

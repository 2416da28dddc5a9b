/*
 * Keeps a list of elements that holds a reference on its counted members, and codes it as an
 * array. Members are copied on the way into the array and on the way out, so list and array do not
 * share them. Decoding reads an array, takes its copies through insert and discards the array.
 */
#include "job/QvModifyParms.h"

void QvElementList::append(Element* e) {
    // An element that is not a Context has no count to raise; clear deallocates such a member
    // where it releases the others.
    Context* object = dynamic_cast<Context*>(e);
    if (object != nullptr) object->get_ref(__PRETTY_FUNCTION__);
    items.insert(e);
}

void QvElementList::clear() {
    // The list is emptied before the releases, so code run by a destructor does not find members
    // already let go.
    Vector<Element*> old = items;
    items.clear();
    for (int i = 0; i < old.size(); i++) {
        Context* object = dynamic_cast<Context*>(old[i]);
        if (object != nullptr)
            object->rel_ref(__PRETTY_FUNCTION__);
        else if (old[i] != nullptr)
            old[i]->deallocate();
    }
}

Element* QvElementListCoding::fetch(const QvElementList& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    // A value after a missing one would move up to the wrong operation.
    for (int i = 0; i < v.size() && v.at(i) != nullptr; i++) array->insert(v.at(i)->copy());
    return array;
}

int QvElementListCoding::insert(QvElementList& v, Element* e) {
    Vector<Element*> members;
    // Checked before v is cleared, so an element of the wrong kind leaves the list as it was.
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
    v.clear();
    for (int i = 0; i < members.size(); i++) v.append(members[i]->copy());
    return 1;
}

int QvElementListCoding::decode(QvElementList& v, QvStream& stream) {
    Element* e = nullptr;
    if (!Element::route_decode(stream, e) || e == nullptr) return 0;
    int ok = insert(v, e);
    Element::discard(e);
    return ok;
}

#define QV_FIELDS_CLASS QvModifyParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/ModifyParmsFields.h"
#include "sdo/FieldTableDefinition.h"

// QvCountedList<T>: counted objects (Context subclasses) held in order, one
// reference on each entry that is not null; replacing or destroying the
// list releases them. A null entry is kept (and never sent). Guarded by
// whatever guards its holder. QvCountedListCoding<T> codes one as a record
// field: an array element of its objects.
#ifndef QV_SDO_QV_COUNTED_LIST_H
#define QV_SDO_QV_COUNTED_LIST_H

#include <vector>

#include "sdo/Elements.h"
#include "fwork/Vector.h"

class QvStream;

template <class T>
class QvCountedList {
public:
    QvCountedList() {}
    ~QvCountedList() { clear(); }
    QvCountedList(const QvCountedList&) = delete;
    QvCountedList& operator=(const QvCountedList&) = delete;

    int size() const { return (int)items.size(); }
    T* at(int i) const { return i >= 0 && i < size() ? items[i] : nullptr; }
    const std::vector<T*>& entries() const { return items; }

    // Takes a reference on `o`, traced with `label` (the caller's) when given.
    void append(T* o, const char* label = nullptr) {
        if (o != nullptr) o->get_ref(label ? label : __PRETTY_FUNCTION__);
        items.push_back(o);
    }
    // Takes a reference on every entry of `list`, then releases those of
    // the list it replaces: in that order, so an entry in both survives.
    void assign(const std::vector<T*>& list) {
        std::vector<T*> old;
        old.swap(items);
        for (T* o : list) append(o);
        releaseAll(old);
    }
    void clear() {
        std::vector<T*> old;
        old.swap(items);
        releaseAll(old);
    }

private:
    static void releaseAll(const std::vector<T*>& list) {
        for (T* o : list)
            if (o != nullptr) o->rel_ref(__PRETTY_FUNCTION__);
    }

    std::vector<T*> items;
};

template <class T>
struct QvCountedListCoding {
    typedef QvCountedList<T> value_type;
    // The array takes its own reference on each member and releases it
    // when deallocated, so the objects outlive the element either way.
    static Element* fetch(const QvCountedList<T>& v) {
        ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
        for (T* o : v.entries())
            if (o != nullptr) array->insert(o);
        return array;
    }
    // Only an array whose every member is a T fits; anything else leaves
    // the list as it was.
    static int insert(QvCountedList<T>& v, Element* e) {
        Vector<Element*> members;
        if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
        std::vector<T*> list;
        for (int i = 0; i < members.size(); i++) {
            T* o = dynamic_cast<T*>(members[i]);
            if (o == nullptr) return 0;
            list.push_back(o);
        }
        v.assign(list);
        return 1;
    }
    // Whatever arrived, an array or an object where the array belongs, is
    // freed here: the list took its own references.
    static int decode(QvCountedList<T>& v, QvStream& stream) {
        Element* e = nullptr;
        if (!Element::route_decode(stream, e) || e == nullptr) return 0;
        int ok = insert(v, e);
        Element::discard(e);
        return ok;
    }
};

#endif

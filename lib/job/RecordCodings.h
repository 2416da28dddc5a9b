// Field codings the command, reply and order records need beyond those of
// sdo/FieldTable.h: an object the record owns outright and an object
// embedded by value (verification words and a list of counted objects are
// the framework's: sdo/FieldTable.h, sdo/QvCountedList.h).
// Members are guarded by whatever guards their record.
#ifndef QV_JOB_RECORD_CODINGS_H
#define QV_JOB_RECORD_CODINGS_H

#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "fwork/Vector.h"

class QvStream;

// An object the record owns outright: deleted with the record or when
// replaced, never counted. Null when absent.
template <class T>
class QvOwnedObject {
public:
    QvOwnedObject() : object(nullptr) {}
    ~QvOwnedObject() { delete object; }
    QvOwnedObject(const QvOwnedObject&) = delete;
    QvOwnedObject& operator=(const QvOwnedObject&) = delete;

    T* get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    // Takes `o` over and deletes what was held before.
    void reset(T* o) {
        if (o == object) return;
        T* old = object;
        object = o;
        delete old;
    }
    // Gives the object up to the caller.
    T* release() {
        T* o = object;
        object = nullptr;
        return o;
    }

private:
    T* object;
};

// Codes a QvOwnedObject: fetch answers the object (nothing when absent),
// decoding reads into the held object or makes one through the factory.
template <class T>
struct QvOwnedObjectCoding {
    typedef QvOwnedObject<T> value_type;
    static Element* fetch(const QvOwnedObject<T>& v) { return v.get(); }
    // An object that arrives by insert is counted by whoever made it: only
    // one no holder counts yet can be owned here.
    static int insert(QvOwnedObject<T>& v, Element* e) {
        T* object = dynamic_cast<T*>(e);
        if (object == nullptr || object == v.get() || object->display_ref() != 0) return 0;
        v.reset(object);
        return 1;
    }
    static int decode(QvOwnedObject<T>& v, QvStream& stream) {
        T* made = nullptr;
        if (!qv_decode_object(stream, v.get(), made)) return 0;
        if (made != nullptr) v.reset(made);
        return 1;
    }
};

// An object that is part of the record (a member by value): always sent,
// decoded in place. Nobody takes references on it.
template <class T>
struct QvEmbeddedCoding {
    typedef T value_type;
    static Element* fetch(const T& v) { return const_cast<T*>(&v); }
    static int insert(T& v, Element* e) { return e == &v; }
    static int decode(T& v, QvStream& stream) {
        Element* e = &v;
        return Element::route_decode(stream, e);
    }
};

#endif

// Field codings the job model's records share beyond sdo/FieldTable.h: a
// time, and one counted reference whose changes carry the holder's label.
// Members are guarded by whatever guards their record.
#ifndef QV_JOB_JOB_CODINGS_H
#define QV_JOB_JOB_CODINGS_H

#include <ctime>

#include "sdo/FieldTable.h"

// Seconds since the epoch, as a 64-bit element.
typedef QvIntegerCoding<time_t> QvTimeCoding;

// One reference on a counted object, taken and released with the label the
// caller gives (the traces of the held class show who holds it). The
// destructor releases what is held.
template <class T>
class QvCountedRef {
public:
    QvCountedRef() : object(nullptr) {}
    ~QvCountedRef() { set(nullptr, __PRETTY_FUNCTION__); }
    QvCountedRef(const QvCountedRef&) = delete;
    QvCountedRef& operator=(const QvCountedRef&) = delete;

    T* get() const { return object; }
    // A reference on `o` first, then the old one released: setting the
    // object already held keeps it alive.
    void set(T* o, const char* label) {
        if (o != nullptr) o->get_ref(label);
        T* old = object;
        object = o;
        if (old != nullptr) old->rel_ref(label);
    }

private:
    T* object;
};

// Codes a QvCountedRef: fetch answers the object (nothing when empty);
// decoding reads into the held object, or makes one through the context
// factory, which must be a T.
template <class T>
struct QvCountedRefCoding {
    typedef QvCountedRef<T> value_type;
    static Element* fetch(const QvCountedRef<T>& v) { return v.get(); }
    static int insert(QvCountedRef<T>& v, Element* e) {
        T* object = dynamic_cast<T*>(e);
        if (object == nullptr) return 0;
        v.set(object, __PRETTY_FUNCTION__);
        return 1;
    }
    static int decode(QvCountedRef<T>& v, QvStream& stream) {
        T* made = nullptr;
        if (!qv_decode_object(stream, v.get(), made)) return 0;
        if (made != nullptr) v.set(made, __PRETTY_FUNCTION__);
        return 1;
    }
};

#endif

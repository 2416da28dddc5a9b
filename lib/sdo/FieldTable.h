// The field table of a record class: one line per field, from which the
// class's storage, its codings by QV_Specification id and the id's name
// all come. A class's lines live in its list file under sdo/fields/ (read
// also by the QV_Specification enumeration):
//
//     QV_FIELD(QV_VarJobKeySet_name, 150001, _name, QvStringCoding)
//
// and the class declares and defines its table from that file:
//
//     class JobKeySet : public Context {
//     public:
//     #define QV_FIELDS_FILE "sdo/fields/JobKeySetFields.h"
//     #include "sdo/FieldTableDeclaration.h"
//     };
//
//     // in the .cpp
//     #define QV_FIELDS_CLASS JobKeySet
//     #define QV_FIELDS_BASE nullptr   // or &Base::qv_field_table
//     #define QV_FIELDS_FILE "sdo/fields/JobKeySetFields.h"
//     #include "sdo/FieldTableDefinition.h"
//
// A class with members or entries beyond its list file writes the steps of
// those two files out itself (QV_FIELD_STORAGE, QV_FIELD_TABLE_DECLARATION,
// QV_FIELD_TABLE_BEGIN, QV_FIELD_ENTRY, QV_FIELD_TABLE_END).
//
// A coding is a class with a value_type (the member's type) and static
// fetch (a new element with the value, null for nothing to write), insert
// (store an element's value: 1 stored, 0 the value does not fit; it does
// not consume the element) and decode (read one element from a stream into
// the member: 1 on success). A coding of plain values also has put (write
// the element fetch would make, tag and value, straight from the member)
// and admitted (whether a QvRouteGate lets that element through, asked with
// an element that need not outlive the call), so that encoding makes no
// element for it. The tables are constant data, safe from any thread; the
// members are guarded by whatever guards their record.
#ifndef QV_SDO_FIELD_TABLE_H
#define QV_SDO_FIELD_TABLE_H

#include <atomic>
#include <limits>
#include <type_traits>

#include "sdo/Context.h"
#include "sdo/Elements.h"
#include "util/String.h"
#include "fwork/Vector.h"

// Whether the element of a field is to be sent (TransAction::enableRoute
// while a transaction runs).
class QvRouteGate {
public:
    virtual int sends(Element* value) const = 0;

protected:
    ~QvRouteGate() {}
};

struct QvFieldEntry {
    int id;            // the QV_Specification id
    const char* name;  // the member's name, for fetch(const char*)
    Element* (*fetch)(Context& record);
    int (*insert)(Context& record, Element* value);
    int (*decode)(Context& record, QvStream& stream);
    // Null for a coding without put. Otherwise writes the entry straight
    // from the member: the id and the element, unless `gate` (null: none)
    // refuses the value. 1 written, -1 refused (nothing written), 0 failed.
    int (*put)(Context& record, QvStream& stream, const QvRouteGate* gate);
};

struct QvFieldIndex;

struct QvFieldTable {
    const QvFieldEntry* entries;
    int count;
    const QvFieldTable* base;  // the base class's table, searched after this one
    // The entries of this table and its bases by id, made by the first find
    // by id (any thread) and kept for the life of the process.
    mutable std::atomic<const QvFieldIndex*> index{nullptr};

    const QvFieldEntry* find(int id) const;
    const QvFieldEntry* find(const char* name) const;
};

// Reads one plain element (an object fails unread) and stores it with
// `insert`, freeing the element after; what the codings of plain values
// share. 1 on success.
int qv_decode_plain(QvStream& stream, int (*insert)(Element* value, void* member), void* member);
// The same, but a value whose tag `read` takes (it answers -1 for the
// others) is read straight into the member with no element made: a field
// of the kind it is written as, the usual case, costs no allocation. `read`
// must store what insert would store from that element. 1 on success.
int qv_decode_plain(QvStream& stream, int (*read)(QvStream& stream, int tag, void* member),
                    int (*insert)(Element* value, void* member), void* member);
// Reads the value of an integer or 64-bit element (`tag`) into `wide`:
// 1 read, 0 failed, -1 another kind of element.
int qv_read_integer(QvStream& stream, int tag, long long& wide);
// Reads the members of an array element (`tag`). `member` is given each
// member's tag, reads its value and adds it to `items`, answering 0 for a
// kind of member it does not take. 1 read, 0 failed, -1 another kind of
// element. No element is made.
int qv_read_array(QvStream& stream, int tag, int (*member)(QvStream& stream, int memberTag, void* items),
                  void* items);

// Whether `Coding` writes its values straight (has put).
template <class Coding, class = void>
struct QvPutsStraight : std::false_type {};
template <class Coding>
struct QvPutsStraight<Coding, std::void_t<decltype(&Coding::put)>> : std::true_type {};

// The put of a field entry: the id, then Coding::put.
template <class Coding>
int qv_put_entry(const typename Coding::value_type& v, int id, QvStream& stream,
                 const QvRouteGate* gate) {
    if constexpr (QvPutsStraight<Coding>::value) {
        if (gate != nullptr && !Coding::admitted(v, *gate)) return -1;
        return stream.route(id) && Coding::put(v, stream) ? 1 : 0;
    } else {
        return 0;
    }
}

// The element form of plain values, written without the element: the tag,
// then the value as IntegerElement, Int64Element, FloatElement and
// StringElement write it.
int qv_put_int(QvStream& stream, int value);
int qv_put_int64(QvStream& stream, long long value);
int qv_put_float(QvStream& stream, double value);
int qv_put_string(QvStream& stream, const string& value);
// An array's tag and member count; its members follow.
int qv_put_array(QvStream& stream, int members);
// Asks `gate` with a heap element from `fetch`: for the values whose element
// is costly to make, asked only while a transaction runs.
template <class T>
int qv_admitted_boxed(Element* (*fetch)(const T&), const T& v, const QvRouteGate& gate) {
    Element* value = fetch(v);
    int ok = gate.sends(value);
    if (value != nullptr) value->deallocate();
    return ok;
}

// The `read` of qv_decode_plain for a vector field: its array read
// straight into a vector aside (qv_read_array), stored when complete.
template <class T, int (*Member)(QvStream& stream, int memberTag, void* items)>
int qv_read_vector(QvStream& stream, int tag, void* member) {
    Vector<T> items;
    int read = qv_read_array(stream, tag, Member, &items);
    if (read == 1) *static_cast<Vector<T>*>(member) = items;
    return read;
}

// ---- Codings -------------------------------------------------------------

// An integral member: an integer element, or a 64-bit element when the
// member is wider than an int. Insert takes either kind when the value fits
// the member.
template <class T>
struct QvIntegerCoding {
    static_assert(std::is_integral<T>::value, "QvIntegerCoding needs an integral member");
    typedef T value_type;
    static Element* fetch(const T& v) {
        if (sizeof(T) > sizeof(int)) return Element::allocate_int64((long long)v);
        return Element::allocate_int((int)v);
    }
    static int put(const T& v, QvStream& stream) {
        if (sizeof(T) > sizeof(int)) return qv_put_int64(stream, (long long)v);
        return qv_put_int(stream, (int)v);
    }
    static int admitted(const T& v, const QvRouteGate& gate) {
        if (sizeof(T) > sizeof(int)) {
            Int64Element value((long long)v);
            return gate.sends(&value);
        }
        IntegerElement value((int)v);
        return gate.sends(&value);
    }
    static int insert(T& v, Element* e) {
        long long wide;
        if (e == nullptr || !e->to_int64(wide)) return 0;
        return fit(v, wide);
    }
    // Stores `wide` when the member can hold it.
    static int fit(T& v, long long wide) {
        if (std::is_signed<T>::value) {
            if (sizeof(T) < sizeof(long long) &&
                (wide < (long long)std::numeric_limits<T>::min() ||
                 wide > (long long)std::numeric_limits<T>::max()))
                return 0;
        } else if (wide < 0 || (sizeof(T) < sizeof(long long) &&
                                (unsigned long long)wide > (unsigned long long)std::numeric_limits<T>::max())) {
            return 0;
        }
        v = (T)wide;
        return 1;
    }
    static int decode(T& v, QvStream& stream) {
        return qv_decode_plain(
            stream,
            [](QvStream& s, int tag, void* m) {
                long long wide;
                int read = qv_read_integer(s, tag, wide);
                return read == 1 ? fit(*static_cast<T*>(m), wide) : read;
            },
            [](Element* e, void* m) { return insert(*static_cast<T*>(m), e); }, &v);
    }
};
typedef QvIntegerCoding<int> QvIntCoding;
typedef QvIntegerCoding<long> QvLongCoding;
typedef QvIntegerCoding<long long> QvInt64Coding;

struct QvFloatCoding {
    typedef double value_type;
    static Element* fetch(const double& v) { return Element::allocate_float(v); }
    static int put(const double& v, QvStream& stream) { return qv_put_float(stream, v); }
    static int admitted(const double& v, const QvRouteGate& gate) {
        FloatElement value(v);
        return gate.sends(&value);
    }
    static int insert(double& v, Element* e);
    static int decode(double& v, QvStream& stream);
};

struct QvStringCoding {
    typedef string value_type;
    static Element* fetch(const string& v) { return Element::allocate_string(v); }
    static int put(const string& v, QvStream& stream) { return qv_put_string(stream, v); }
    static int admitted(const string& v, const QvRouteGate& gate) {
        StringElement value(v);
        return gate.sends(&value);
    }
    // Only a string element fits.
    static int insert(string& v, Element* e);
    static int decode(string& v, QvStream& stream);
};

// A vector of strings travels as an array of string elements.
struct QvStringVectorCoding {
    typedef Vector<string> value_type;
    static Element* fetch(const Vector<string>& v);
    static int put(const Vector<string>& v, QvStream& stream);
    static int admitted(const Vector<string>& v, const QvRouteGate& gate) {
        return qv_admitted_boxed(fetch, v, gate);
    }
    static int insert(Vector<string>& v, Element* e);
    static int decode(Vector<string>& v, QvStream& stream);
};

// A vector of ints travels as an array of integer elements; an unsigned
// word (verification data) goes as the int of its bits. Insert takes only
// an array whose every member is an integer element. A vector of 64-bit
// integers travels as an array of 64-bit elements, and takes integer
// members too.
template <class T>
struct QvIntegerVectorCoding {
    static_assert(std::is_integral<T>::value && (sizeof(T) == sizeof(int) || sizeof(T) == sizeof(long long)),
                  "an int-sized or 64-bit member");
    static constexpr bool wide = sizeof(T) > sizeof(int);
    typedef Vector<T> value_type;
    static Element* fetch(const Vector<T>& v) {
        ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
        Vector<T>& items = const_cast<Vector<T>&>(v);
        for (int i = 0; i < items.size(); i++)
            array->insert(wide ? Element::allocate_int64((long long)items[i]) : Element::allocate_int((int)items[i]));
        return array;
    }
    static int put(const Vector<T>& v, QvStream& stream) {
        Vector<T>& items = const_cast<Vector<T>&>(v);
        if (!qv_put_array(stream, items.size())) return 0;
        for (int i = 0; i < items.size(); i++)
            if (!(wide ? qv_put_int64(stream, (long long)items[i]) : qv_put_int(stream, (int)items[i]))) return 0;
        return 1;
    }
    static int admitted(const Vector<T>& v, const QvRouteGate& gate) {
        return qv_admitted_boxed(fetch, v, gate);
    }
    static int insert(Vector<T>& v, Element* e) {
        Vector<Element*> members;
        if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
        long long value = 0;
        for (int i = 0; i < members.size(); i++)
            if (!memberValue(members[i], value)) return 0;
        v.clear();
        for (int i = 0; i < members.size(); i++) {
            memberValue(members[i], value);
            v.insert((T)value);
        }
        return 1;
    }
    static int decode(Vector<T>& v, QvStream& stream) {
        return qv_decode_plain(stream, qv_read_vector<T, readMember>,
                               [](Element* e, void* m) { return insert(*static_cast<Vector<T>*>(m), e); }, &v);
    }

private:
    static int memberValue(Element* member, long long& value) {
        if (wide) return (member->type() == QV_IntegerType || member->type() == QV_Int64Type) && member->to_int64(value);
        int narrow = 0;
        if (member->type() != QV_IntegerType || !member->to_int(narrow)) return 0;
        value = narrow;
        return 1;
    }
    static int readMember(QvStream& stream, int tag, void* items) {
        long long value = 0;
        if (wide) {
            if (qv_read_integer(stream, tag, value) != 1) return 0;
        } else {
            int narrow = 0;
            if (tag != QV_IntegerType || !stream.route(narrow)) return 0;
            value = narrow;
        }
        static_cast<Vector<T>*>(items)->insert((T)value);
        return 1;
    }
};
typedef QvIntegerVectorCoding<int> QvIntVectorCoding;
typedef QvIntegerVectorCoding<unsigned int> QvUIntVectorCoding;
typedef QvIntegerVectorCoding<long long> QvInt64VectorCoding;

// One reference on an object held by a record field. Setting takes a
// reference on the new object and releases the old one; the destructor
// releases what is held. Guarded by the record's lock, like the field.
template <class T>
class QvObjectRef {
public:
    QvObjectRef() : object(nullptr) {}
    ~QvObjectRef() { reset(nullptr); }
    QvObjectRef(const QvObjectRef&) = delete;
    QvObjectRef& operator=(const QvObjectRef&) = delete;

    T* get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }
    void reset(T* o) {
        if (o != nullptr) o->get_ref(__PRETTY_FUNCTION__);
        T* old = object;
        object = o;
        if (old != nullptr) old->rel_ref(__PRETTY_FUNCTION__);
    }

private:
    T* object;
};

// Reads an object field: in place into `held` when there is one, else as a
// new object of the class its tag names, which must be a T: `made`, no
// reference taken yet (anything else is freed). 1 on success.
template <class T>
int qv_decode_object(QvStream& stream, T* held, T*& made) {
    made = nullptr;
    Element* e = held;
    if (held != nullptr) return Element::route_decode(stream, e);
    if (!Element::route_decode(stream, e)) return 0;
    made = dynamic_cast<T*>(e);
    if (made != nullptr) return 1;
    Element::discard(e);  // a class other than the field's
    return 0;
}

// An object field (a Context subclass T). Fetch answers the object itself,
// null when the field is empty (nothing is written). Decoding reads into the
// held object in place, or makes one through the context factory, which
// must be a T.
template <class T>
struct QvObjectCoding {
    typedef QvObjectRef<T> value_type;
    static Element* fetch(const QvObjectRef<T>& v) { return v.get(); }
    static int insert(QvObjectRef<T>& v, Element* e) {
        T* object = dynamic_cast<T*>(e);
        if (object == nullptr) return 0;
        v.reset(object);
        return 1;
    }
    static int decode(QvObjectRef<T>& v, QvStream& stream) {
        T* made = nullptr;
        if (!qv_decode_object(stream, v.get(), made)) return 0;
        if (made != nullptr) v.reset(made);
        return 1;
    }
};

// ---- The table macros ----------------------------------------------------

#define QV_FIELD_STORAGE(name, id, member, coding) coding::value_type member{};

#define QV_FIELD_TABLE_DECLARATION                              \
public:                                                         \
    const QvFieldTable* fieldTable() const override;            \
    static const QvFieldEntry qv_field_entries[];               \
    static const QvFieldTable qv_field_table;

#define QV_FIELD_TABLE_BEGIN(Class) const QvFieldEntry Class::qv_field_entries[] = {

#define QV_FIELD_ENTRY(Class, name, member, coding)                                                \
    {name, #member,                                                                                \
     [](Context& record) -> Element* { return coding::fetch(static_cast<Class&>(record).member); }, \
     [](Context& record, Element* value) -> int {                                                 \
         return coding::insert(static_cast<Class&>(record).member, value);                        \
     },                                                                                            \
     [](Context& record, QvStream& stream) -> int {                                               \
         return coding::decode(static_cast<Class&>(record).member, stream);                       \
     },                                                                                            \
     QvPutsStraight<coding>::value                                                                 \
         ? +[](Context& record, QvStream& stream, const QvRouteGate* gate) -> int {               \
               return qv_put_entry<coding>(static_cast<Class&>(record).member, name, stream, gate); \
           }                                                                                       \
         : nullptr},

#define QV_FIELD_TABLE_END(Class, base_table)                                                     \
    {0, nullptr, nullptr, nullptr, nullptr, nullptr}};                                                     \
    const QvFieldTable Class::qv_field_table = {                                                  \
        Class::qv_field_entries,                                                                  \
        (int)(sizeof(Class::qv_field_entries) / sizeof(Class::qv_field_entries[0])) - 1,          \
        (base_table)};                                                                            \
    const QvFieldTable* Class::fieldTable() const { return &qv_field_table; }

#endif

// A value of the self-describing object model: a plain value (integer,
// 64-bit integer, float, string, array of elements) or an object (Context).
// On a stream an element is its QV_Type as an XDR int, then its value, so a
// reader needs no schema to read or skip it. Plain elements are owned by
// whoever holds the pointer and are freed with deallocate(); a Context
// lives by its reference count and ignores deallocate().
#ifndef QV_SDO_ELEMENT_H
#define QV_SDO_ELEMENT_H

#include "sdo/QvType.h"
#include "util/String.h"

class Context;
class QvStream;
struct ELEM;
template <class T>
class Vector;

enum Operator {
    op_NONE = 0,
    op_PLUS = 1,
    op_MINUS = 2,
    op_MULT = 3,
    op_DIV = 4,
    op_LE = 5,
    op_GE = 6,
    op_LT = 7,
    op_GT = 8,
    op_EQ = 9,
    op_NE = 10,
    op_AND = 11,
    op_OR = 12,
    op_NOT = 13,
    op_NOOP = 14,
};

class Element {
public:
    // Set by a program to trace the decoding of elements (under D_ROUTE).
    static int trace_sdo;

    Element() {}
    virtual ~Element() {}
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // The kind of value: a QV_Type. Objects answer QV_ContextType here and
    // their class in sub_type().
    virtual int type() const = 0;
    virtual int sub_type() const { return type(); }
    // type_to_string(type()).
    virtual const char* type_name() const;

    // Conversions. Each answers 1 and sets the output when the value
    // converts, else 0 and leaves the output untouched; to_string sets ""
    // for a value that has no text.
    virtual string& to_string(string& s);
    virtual int to_int(int& value);
    virtual int to_int64(long long& value);
    virtual int to_float(double& value);
    // The members of an array, borrowed: they stay the array's.
    virtual int to_vector(Vector<Element*>& members);
    virtual int to_ELEM(ELEM*& expression);

    // Frees a plain element; an object ignores it (see Context).
    virtual void deallocate();

    // The whole element in the stream's direction: encoding writes the type
    // tag (sub_type()) and the value; decoding reads the tag, which must be
    // this element's, and the value into this element. 1 on success.
    virtual int route(QvStream& stream);
    // The value alone, without the tag.
    virtual int route_value(QvStream& stream) = 0;

    // Expression operations; the results are new elements owned by the
    // caller, null when the operation does not apply.
    virtual Element* arithmetic(Element* other, Operator op);
    virtual Element* logical(Element* other, Operator op);
    virtual Element* unary_plus();
    virtual Element* unary_minus();
    virtual Element* unary_not();
    virtual Element* eval(Vector<Context*>& contexts);
    // A plain value answers a new equal element; an object answers itself.
    virtual Element* copy();
    virtual void clear();

    // New plain elements, owned by the caller.
    static Element* allocate_int(int value);
    static Element* allocate_int64(long long value);
    static Element* allocate_float(double value);
    static Element* allocate_string(const char* value);
    static Element* allocate_string(const string& value);
    // An empty array; add members with ArrayElement::insert (sdo/Elements.h).
    static Element* allocate_array();

    // Reads one element. With `element` null it makes the element the tag
    // names (an object through the context factory, see ContextFactory.h)
    // and hands it to the caller: a plain one to free with deallocate(), an
    // object with no reference taken yet. With `element` set it reads into
    // that element in place; the tag must be its sub_type(). 0 on failure:
    // a broken stream, a tag that names no class this process can make, a
    // mismatched tag, or input beyond the bounds below; whatever was made
    // is freed and `element` is left as it was.
    static int route_decode(QvStream& stream, Element*& element);
    // Reads one element of any type, known here or not, and drops it
    // without making objects. 1 on success.
    static int skip(QvStream& stream);
    // Frees an element nobody keeps (one route_decode made, a key, a
    // member that did not fit): a plain one through deallocate, an object
    // through its references, so it goes unless a holder took one. Null is
    // ignored.
    static void discard(Element* made);

    // Bounds on what a peer may send. Objects and arrays may nest
    // MAX_NESTING deep; an array announces at most MAX_ARRAY_MEMBERS.
    enum { MAX_NESTING = 64, MAX_ARRAY_MEMBERS = 1 << 20 };
};

// The text a list or set ends its element run with (see Context.h).
#define ENDOFCONTEXTLIST ".end of context list."
#define ENDOFATTRIBUTEDSETX ".end of attributed list."

#endif

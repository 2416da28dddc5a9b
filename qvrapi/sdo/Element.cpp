/*
 * Holds the default behaviour of elements and the reader that turns a stream back into them. An
 * element travels as a type tag followed by its value: route writes or checks the tag and leaves
 * the value to the subclass's route_value, while route_decode reads the tag first and lets
 * decodeTagged fill a given element or make one of the named type. The skip functions walk the
 * same layout and drop it, so objects of an unknown class can be passed over. Decoding and
 * skipping share a per-thread depth, raised by a guard at each element level, which bounds their
 * recursion.
 */
#include "sdo/Element.h"

#include <cstring>

#include "ElementCoding.h"
#include "fwork/QvStream.h"
#include "sdo/Context.h"
#include "sdo/Elements.h"
#include "util/Dprintf.h"

int Element::trace_sdo = 0;

const char* Element::type_name() const { return type_to_string(type()); }

string& Element::to_string(string& s) {
    s = "";
    return s;
}

// Unlike to_string, which empties its output, these defaults return 0 and leave the argument
// alone, so a caller's earlier value survives a failed conversion.
int Element::to_int(int&) { return 0; }
int Element::to_int64(long long&) { return 0; }
int Element::to_float(double&) { return 0; }
int Element::to_vector(Vector<Element*>&) { return 0; }
int Element::to_ELEM(ELEM*&) { return 0; }

void Element::deallocate() { delete this; }

// Drops an element that nobody holds. An object goes by its count, so one reference is taken and
// released again; a plain element has no count and is deallocated directly. Null is ignored.
void Element::discard(Element* made) {
    Context* object = dynamic_cast<Context*>(made);
    if (object != nullptr) {
        object->get_ref(__PRETTY_FUNCTION__);
        object->rel_ref(__PRETTY_FUNCTION__);
    } else if (made != nullptr) {
        made->deallocate();
    }
}

int Element::route(QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE: {
        int tag = sub_type();
        return stream.route(tag) && route_value(stream);
    }
    case XDR_DECODE: {
        qv_sdo::NestingGuard guard;
        if (!guard.ok()) return 0;
        int tag;
        // The element already exists here, so the stream must name exactly its type. The tag is
        // consumed even when it does not match.
        if (!stream.route(tag) || tag != sub_type()) return 0;
        return route_value(stream);
    }
    default:
        return 1;
    }
}

Element* Element::arithmetic(Element*, Operator) { return nullptr; }
Element* Element::logical(Element*, Operator) { return nullptr; }
Element* Element::unary_plus() { return nullptr; }
Element* Element::unary_minus() { return nullptr; }
Element* Element::unary_not() { return nullptr; }
Element* Element::eval(Vector<Context*>&) { return nullptr; }
// A class that keeps this default hands out itself, so its caller gets no second element to free.
Element* Element::copy() { return this; }
void Element::clear() {}

Element* Element::allocate_int(int value) { return new IntegerElement(value); }
Element* Element::allocate_int64(long long value) { return new Int64Element(value); }
Element* Element::allocate_float(double value) { return new FloatElement(value); }
Element* Element::allocate_string(const char* value) { return new StringElement(value); }
Element* Element::allocate_string(const string& value) { return new StringElement(value); }
Element* Element::allocate_array() { return new ArrayElement(); }

// A null `element` is replaced by a new one of the type the stream names; a non-null one is filled
// in place and must match that type.
int Element::route_decode(QvStream& stream, Element*& element) {
    if (stream.op() != XDR_DECODE) return 0;
    qv_sdo::NestingGuard guard;
    if (!guard.ok()) return 0;
    int tag;
    if (!stream.route(tag)) return 0;
    return qv_sdo::decodeTagged(stream, tag, element);
}

int Element::skip(QvStream& stream) {
    if (stream.op() != XDR_DECODE) return 0;
    qv_sdo::NestingGuard guard;
    if (!guard.ok()) return 0;
    int tag;
    if (!stream.route(tag)) return 0;
    return qv_sdo::skipTagged(stream, tag);
}

namespace qv_sdo {

namespace {

// A run of elements ended by the string element `end`: the items of a list
// or a set, whose entry value is not one element.
int skipRun(QvStream& stream, const char* end) {
    for (;;) {
        int tag;
        if (!stream.route(tag)) return 0;
        // The end marker is itself a string element, so each string is read here and compared; one
        // that differs from `end` is dropped as another item.
        if (tag == QV_StringType) {
            string text;
            if (!stream.route(text)) return 0;
            if (strcmp(text.c_str(), end) == 0) return 1;
            continue;
        }
        // Element::skip would count this level, but the tag has already been read, so the guard is
        // taken here. It ends with each turn, so a long run adds no depth.
        NestingGuard guard;
        if (!guard.ok()) return 0;
        if (!skipTagged(stream, tag)) return 0;
    }
}

}  // namespace

thread_local int nestingDepth __attribute__((tls_model("initial-exec"))) = 0;

Element* makePlain(int tag) {
    switch (tag) {
    case QV_IntegerType:
        return new IntegerElement();
    case QV_Int64Type:
        return new Int64Element();
    case QV_FloatType:
        return new FloatElement();
    case QV_StringType:
        return new StringElement();
    case QV_ArrayType:
        return new ArrayElement();
    default:
        return nullptr;
    }
}

int decodeTagged(QvStream& stream, int tag, Element*& element) {
    if (element != nullptr) {
        if (element->sub_type() != tag) {
            if (Element::trace_sdo)
                dprintfx(D_ROUTE, "%s: type %d (%s) read for an element of type %d (%s).\n",
                         __PRETTY_FUNCTION__, tag, type_to_string(tag), element->sub_type(),
                         type_to_string(element->sub_type()));
            return 0;
        }
        // The caller keeps its element even on failure; an array that fails midway is left with
        // the members read so far.
        return element->route_value(stream);
    }
    Element* made = makePlain(tag);
    if (made == nullptr) made = Context::allocate_context(tag);
    if (made == nullptr) {
        if (Element::trace_sdo)
            dprintfx(D_ROUTE, "%s: no class is installed for type %d (%s).\n", __PRETTY_FUNCTION__,
                     tag, type_to_string(tag));
        return 0;
    }
    if (!made->route_value(stream)) {
        Element::discard(made);  // nobody else has seen it
        return 0;
    }
    // Set only once the whole value has been read, so after a failure the caller's pointer is
    // still null and there is nothing to free.
    element = made;
    return 1;
}

int skipTagged(QvStream& stream, int tag) {
    switch (tag) {
    case QV_IntegerType: {
        int v;
        return stream.route(v);
    }
    case QV_Int64Type: {
        long long v;
        return stream.route(v);
    }
    case QV_FloatType: {
        double v;
        return xdr_double(stream.stream, &v) ? 1 : 0;
    }
    case QV_StringType: {
        string v;
        return stream.route(v);
    }
    case QV_ArrayType: {
        int n;
        if (!stream.route(n)) return 0;
        if (n < 0 || n > Element::MAX_ARRAY_MEMBERS) return 0;
        // Each member carries its own tag and sits one level deeper. For 58, 2, 58, 0, 58, 1, 57,
        // 0, 0 the outer array is at level 1, the two inner arrays at level 2 and the float at
        // level 3.
        for (int i = 0; i < n; i++)
            if (!Element::skip(stream)) return 0;
        return 1;
    }
    default:
        // Any tag that is not plain is taken for an object, installed or not. After the tag 30,
        // the words 22019, 29, 1, 0 are one entry id, an integer element of value 1, and the end
        // id.
        return skipEntries(stream);
    }
}

const char* runEnd(int id) {
    switch (id) {
    case QV_VarContextListItems:
        return ENDOFCONTEXTLIST;
    case QV_VarAttributedListItems:
        return ENDOFATTRIBUTEDSETX;
    default:
        return nullptr;
    }
}

int skipEntry(QvStream& stream, int id) {
    const char* end = runEnd(id);
    return end != nullptr ? skipRun(stream, end) : Element::skip(stream);
}

int skipEntries(QvStream& stream) {
    for (;;) {
        int id;
        if (!stream.route(id)) return 0;
        if (id == QV_EndOfContext) return 1;
        if (!skipEntry(stream, id)) return 0;
    }
}

}  // namespace qv_sdo

/*
 * Implements the plain value elements and the array. In the scalars one route_value serves both
 * writing and reading, the type tag having been handled by the caller. The array holds its members
 * from insert until clear or its destructor: counted objects by a reference, plain elements by
 * ownership. Its members are routed as full elements with their own tags, so arrays can nest and
 * mix types.
 */
#include "sdo/Elements.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "fwork/QvStream.h"
#include "sdo/Context.h"

namespace {

// The format attribute is not accepted on a function definition, so it sits on a declaration of
// its own.
string& formatted(string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));

string& formatted(string& s, const char* format, ...) {
    // Enough for the formats used here: the longest "%lld" result, for LLONG_MIN, has 20
    // characters. vsnprintf would cut anything longer.
    char buf[64];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    s = buf;
    return s;
}

}  // namespace

// ---- IntegerElement ----------------------------------------------------

string& IntegerElement::to_string(string& s) { return formatted(s, "%d", value); }

int IntegerElement::to_int(int& v) {
    v = value;
    return 1;
}

int IntegerElement::to_int64(long long& v) {
    v = value;
    return 1;
}

int IntegerElement::to_float(double& v) {
    v = value;
    return 1;
}

int IntegerElement::route_value(QvStream& stream) { return stream.route(value); }

// ---- Int64Element ------------------------------------------------------

string& Int64Element::to_string(string& s) { return formatted(s, "%lld", value); }

int Int64Element::to_int(int& v) {
    // Checked before the cast, which would otherwise keep only the low 32 bits and turn 1 << 40
    // into 0.
    if (value < INT_MIN || value > INT_MAX) return 0;
    v = (int)value;
    return 1;
}

int Int64Element::to_int64(long long& v) {
    v = value;
    return 1;
}

int Int64Element::to_float(double& v) {
    // Beyond 2^53 the result may be rounded: 9007199254740993 becomes 9007199254740992, still with
    // the result 1.
    v = (double)value;
    return 1;
}

int Int64Element::route_value(QvStream& stream) { return stream.route(value); }

// ---- FloatElement ------------------------------------------------------

string& FloatElement::to_string(string& s) { return formatted(s, "%g", value); }

int FloatElement::to_float(double& v) {
    v = value;
    return 1;
}

int FloatElement::route_value(QvStream& stream) {
    if (stream.op() == XDR_FREE) return 1;
    return xdr_double(stream.stream, &value) ? 1 : 0;
}

// ---- StringElement -----------------------------------------------------

string& StringElement::to_string(string& s) {
    s = value;
    return s;
}

int StringElement::route_value(QvStream& stream) { return stream.route(value); }

// ---- ArrayElement ------------------------------------------------------

namespace {

// An object member lives by its count; a plain one belongs to the array.
void releaseMember(Element* member) {
    // The cast of a null member gives null, so null passes both branches.
    Context* object = dynamic_cast<Context*>(member);
    if (object != nullptr)
        object->rel_ref(__PRETTY_FUNCTION__);
    else if (member != nullptr)
        member->deallocate();
}

}  // namespace

ArrayElement::~ArrayElement() { clear(); }

void ArrayElement::clear() {
    for (int i = 0; i < members.size(); i++) releaseMember(members[i]);
    members.clear();
}

// A plain member now belongs to the array and must not be freed by the caller. An object gains a
// reference, so any reference the caller holds is still the caller's to release.
void ArrayElement::insert(Element* member) {
    Context* object = dynamic_cast<Context*>(member);
    if (object != nullptr) object->get_ref(__PRETTY_FUNCTION__);
    members.insert(member);
}

// The pointers put in `out` are borrowed: no reference is taken, so they hold only while the array
// keeps its members.
int ArrayElement::to_vector(Vector<Element*>& out) {
    out.clear();
    for (int i = 0; i < members.size(); i++) out.insert(members[i]);
    return 1;
}

// As deep as the members' own copy: an object whose copy returns itself is shared by both arrays,
// with one more reference.
Element* ArrayElement::copy() {
    ArrayElement* twin = new ArrayElement();
    for (int i = 0; i < members.size(); i++) twin->insert(members[i]->copy());
    return twin;
}

int ArrayElement::route_value(QvStream& stream) {
    switch (stream.op()) {
    case XDR_ENCODE: {
        int n = members.size();
        if (!stream.route(n)) return 0;
        // A null member has no tag to write, so it fails the array, after the count has already
        // gone out.
        for (int i = 0; i < n; i++)
            if (members[i] == nullptr || !members[i]->route(stream)) return 0;
        return 1;
    }
    case XDR_DECODE: {
        int n;
        if (!stream.route(n)) return 0;
        // Tested before clear, so a count out of range leaves the old members in place.
        if (n < 0 || n > MAX_ARRAY_MEMBERS) return 0;
        clear();
        // Members are stored as they arrive: a count larger than what the
        // record carries costs no more than the members really received.
        for (int i = 0; i < n; i++) {
            // Null on each turn, so that route_decode makes a new element. If it fails, the
            // members already inserted stay and are released with the array.
            Element* member = nullptr;
            if (!Element::route_decode(stream, member)) return 0;
            insert(member);
        }
        return 1;
    }
    default:
        return 1;
    }
}

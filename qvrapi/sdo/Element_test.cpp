// Plain elements: their defaults, their frozen bytes on a stream, round
// trips, and the bounds a reader keeps against a hostile peer.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "support/ObjectCoding.h"
#include "sdo/Context.h"
#include "sdo/Elements.h"

namespace {

// Frees through deallocate, so the element's own way of going away is used instead of a plain
// delete.
struct ElementDeleter {
    void operator()(Element* e) const {
        if (e) e->deallocate();
    }
};
typedef std::unique_ptr<Element, ElementDeleter> ElementPtr;

// The smallest element: exercises the defaults of the base class.
class BareElement : public Element {
public:
    int type() const override { return QV_IntegerType; }
    int route_value(QvStream&) override { return 1; }
};

// Calls route and not route_value, so the bytes include the type tag.
Bytes write(Element* e) {
    return encoded([e](QvStream& s) { return e->route(s) == 1; });
}

}  // namespace

TEST(ElementTest, DefaultsLeaveTheOutputUntouched) {
    BareElement e;
    // Every output starts with a value that a stray write by a failing conversion would change.
    int i = 7;
    long long l = 8;
    double d = 9;
    string s = "kept";
    Vector<Element*> v;
    EXPECT_EQ(0, e.to_int(i));
    EXPECT_EQ(0, e.to_int64(l));
    EXPECT_EQ(0, e.to_float(d));
    EXPECT_EQ(0, e.to_vector(v));
    EXPECT_EQ(7, i);
    EXPECT_EQ(8, l);
    EXPECT_EQ(9, d);
    // The one default that does write: it empties the string, so "kept" must be gone.
    EXPECT_STREQ("", e.to_string(s).c_str());
    EXPECT_EQ(&e, e.copy());
    EXPECT_EQ(nullptr, e.arithmetic(&e, op_PLUS));
    EXPECT_EQ(nullptr, e.logical(&e, op_AND));
    EXPECT_EQ(nullptr, e.unary_minus());
    EXPECT_EQ(QV_IntegerType, e.sub_type());
    EXPECT_STREQ("Integer", e.type_name());
}

TEST(ElementTest, PlainConversions) {
    ElementPtr big(Element::allocate_int64(1LL << 40));
    int i = 3;
    EXPECT_EQ(0, big->to_int(i)) << "a value beyond the int range does not convert";
    EXPECT_EQ(3, i);
    ElementPtr small(Element::allocate_int64(-5));
    EXPECT_EQ(1, small->to_int(i));
    EXPECT_EQ(-5, i);
    ElementPtr text(Element::allocate_string("abc"));
    EXPECT_EQ(0, text->to_int(i));
    string s;
    EXPECT_STREQ("abc", text->to_string(s).c_str());
    ElementPtr n(Element::allocate_int(42));
    EXPECT_STREQ("42", n->to_string(s).c_str());
    ElementPtr copy(n->copy());
    EXPECT_NE(n.get(), copy.get()) << "a plain value copies";
    EXPECT_EQ(1, copy->to_int(i));
    EXPECT_EQ(42, i);
}

// The frozen framing: a type tag as an XDR int, then the value.
TEST(ElementTest, GoldenBytes) {
    // The array takes over both plain members, so nothing else here may free them.
    ElementPtr array(Element::allocate_array());
    static_cast<ArrayElement*>(array.get())->insert(Element::allocate_int(1));
    static_cast<ArrayElement*>(array.get())->insert(Element::allocate_string("x"));
    // The table holds raw pointers, each freed at the end of its loop turn. The array is therefore
    // released from its owner below, or it would be freed twice.
    struct Case {
        const char* what;
        Element* element;
        // The expected words are in stream order, high word first: -2 in 64 bits is 0xFFFFFFFF,
        // 0xFFFFFFFE, and the double 1.5 is 0x3FF80000, 0.
        Bytes bytes;
    } cases[] = {
        {"integer 7", Element::allocate_int(7), words({29, 7})},
        {"integer -1", Element::allocate_int(-1), words({29, 0xFFFFFFFF})},
        {"string", Element::allocate_string("abcde"), words({55}) + xdrString("abcde")},
        {"empty string", Element::allocate_string(""), words({55, 0})},
        {"64-bit", Element::allocate_int64(-2), words({56, 0xFFFFFFFF, 0xFFFFFFFE})},
        {"float 1.5", Element::allocate_float(1.5), words({57, 0x3FF80000, 0})},
        {"empty array", Element::allocate_array(), words({58, 0})},
        {"array", array.release(), words({58, 2, 29, 1, 55}) + xdrString("x")},
    };
    for (Case& c : cases) {
        EXPECT_EQ(c.bytes, write(c.element)) << c.what;
        c.element->deallocate();
    }
}

TEST(ElementTest, RoundTripsMakeTheTypeTheStreamNames) {
    ElementPtr array(Element::allocate_array());
    static_cast<ArrayElement*>(array.get())->insert(Element::allocate_int(INT_MIN));
    ElementPtr nested(Element::allocate_array());
    static_cast<ArrayElement*>(nested.get())->insert(Element::allocate_string("in"));
    static_cast<ArrayElement*>(array.get())->insert(nested.release());
    Element* sources[] = {
        Element::allocate_int(INT_MAX), Element::allocate_int64(LLONG_MIN),
        Element::allocate_float(-0.25), Element::allocate_string(std::string(300, 'q').c_str()),
        array.release(),
    };
    for (Element* source : sources) {
        Bytes bytes = write(source);
        DecodeStream in(bytes);
        // Must start as null for each source: a pointer left from the turn before would make
        // route_decode demand that element's type instead of making the one the stream names.
        Element* got = nullptr;
        ASSERT_EQ(1, Element::route_decode(*in, got)) << source->type_name();
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(source->type(), got->type());
        // Comparing the bytes also covers the members of nested arrays, which the type check above
        // does not reach.
        EXPECT_EQ(bytes, write(got)) << "reads back to the same bytes";
        EXPECT_TRUE(in.atEnd());
        got->deallocate();
        source->deallocate();
    }
}

TEST(ElementTest, DecodeIntoAnElementOfTheSameType) {
    IntegerElement target(1);
    DecodeStream in(words({29, 12}));
    Element* into = &target;
    ASSERT_EQ(1, Element::route_decode(*in, into));
    // The target lives on the stack, so decoding has to fill it in place and not put a new element
    // in the pointer.
    EXPECT_EQ(&target, into);
    EXPECT_EQ(12, target.value);

    // A string of length 1, "a" with three bytes of padding. The tag 55 is refused before the
    // value is read, so the target keeps its 12.
    DecodeStream other(words({55, 1, 0x61000000}));
    EXPECT_EQ(0, Element::route_decode(*other, into)) << "a string is no integer";
    EXPECT_EQ(12, target.value);
}

// What a peer cannot make a reader do: no crash, no unbounded growth, no
// silent success on a cut or unknown stream.
TEST(ElementTest, HostileStreamsFail) {
    Bytes deep;
    // Builds MAX_NESTING + 1 arrays, each holding the next. The outermost is read at level 1, so
    // the innermost would be at MAX_NESTING + 1, and the guard refuses it before its tag is read.
    for (int i = 0; i <= Element::MAX_NESTING; i++) deep = deep + words({58, 1});
    deep = deep + words({29, 0});
    struct Case {
        const char* what;
        // In the cut string the length word claims 8 bytes while only 4 follow.
        Bytes bytes;
    } cases[] = {
        {"nothing", Bytes()},
        {"tag only", words({29})},
        {"string cut", words({55, 8, 0x61626364})},
        {"string claims 256 MiB", words({55, 0x10000000})},
        {"array count negative", words({58, 0xFFFFFFFF})},
        {"array count beyond the bound", words({58, Element::MAX_ARRAY_MEMBERS + 1})},
        {"array claims more than it carries", words({58, 1000000, 29, 1})},
        {"arrays nested too deep", deep},
        {"unknown type", words({4000, 1, 2})},
        {"type with no class installed", words({QV_MaxType, 0})},
        {"object without its end", words({17, 990001, 29, 1})},
    };
    for (const Case& c : cases) {
        DecodeStream in(c.bytes);
        Element* got = nullptr;
        EXPECT_EQ(0, Element::route_decode(*in, got)) << c.what;
        // An element made before the failure is discarded inside decodeTagged and never reaches
        // the caller, so there is nothing to deallocate here.
        EXPECT_EQ(nullptr, got) << c.what;
    }
}

TEST(ElementTest, SkipReadsPastAnyElement) {
    struct Case {
        const char* what;
        // In the list run, entry 5001 holds the string "key", then an object of type 17 that ends
        // at once, then the end text; the last 0 ends the outer object.
        Bytes bytes;
        int ok;
    } cases[] = {
        {"integer", words({29, 5}), 1},
        {"string", words({55}) + xdrString("skipped"), 1},
        {"array of arrays", words({58, 2, 58, 0, 58, 1, 57, 0, 0}), 1},
        {"object of a class nobody installed", words({30, 22019, 29, 1, 0}), 1},
        {"object holding a list run",
         words({30, 5001, 55}) + xdrString("key") + words({17, 0, 55}) + xdrString(ENDOFCONTEXTLIST) +
             words({0}),
         1},
        {"object cut", words({30, 22019, 29}), 0},
    };
    for (const Case& c : cases) {
        // The marker word also follows the cut object, where it is taken as the value of the
        // integer with tag 29. The read of the next entry id then runs out of data, and the skip
        // fails.
        DecodeStream in(c.bytes + words({0x51515151}));
        EXPECT_EQ(c.ok, Element::skip(*in)) << c.what;
        if (c.ok) {
            int next = 0;
            EXPECT_TRUE((*in).route(next)) << c.what;
            EXPECT_EQ(0x51515151, next) << c.what << ": stops right after the element";
        }
    }
}

TEST(ElementTest, StreamRouteOfAnElementOnlyEncodes) {
    Element* e = Element::allocate_int(3);
    EXPECT_EQ(words({29, 3}), encoded([e](QvStream& s) {
                  // The pointer is bound as constant, so route has nowhere to store a new element.
                  // It can write the tag and value, but the decode below must return 0.
                  Element* const& ref = e;
                  return s.route(ref) == 1;
              }));
    DecodeStream in(words({29, 3}));
    // Decoding is refused even though the bytes are a valid integer element and `e` already points
    // to one.
    Element* const& ref = e;
    EXPECT_EQ(0, (*in).route(ref));
    e->deallocate();
}

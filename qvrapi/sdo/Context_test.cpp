// Objects of the object model: a record class made of table lines, its
// coding and frozen bytes, the skipping of ids a reader does not know, the
// access by id and name, route_variable's traces and the reference count.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/DefaultCapture.h"
#include "support/ObjectCoding.h"
#include "TestRecord.h"
#include "sdo/ContextFactory.h"
#include "util/Dprintf.h"

namespace {

class ContextTest : public ::testing::Test {
protected:
    // Decoding by tag needs the test types in the factory, so they are installed before each test.
    void SetUp() override { installTestRecords(); }
};

// The whole coding of an object: route puts the type tag in front of the entries and the end id.
Bytes write(Context& c) {
    return encoded([&c](QvStream& s) { return c.route(s) == 1; });
}

// Gives every plain field a value but leaves child empty, so tests that need one set it
// themselves.
void fill(TestRecord& r) {
    r.count = 5;
    r.name = "ab";
    // Needs more than 32 bits: on the wire it is the high word 2 and the low word 0.
    r.size = 1L << 33;
    r.load = 0.5;
    r.hosts.insert("h1");
    r.hosts.insert("h2");
    r.ports.insert(9605);
}

// Bytes of one element, as the element tests freeze them.
Bytes intElement(int v) { return words({29, (unsigned int)v}); }
// XDR strings are a length followed by the characters, padded with zeros to a multiple of four
// bytes.
Bytes stringElement(const std::string& s) { return words({55}) + xdrString(s); }

}  // namespace

TEST_F(ContextTest, PlainContextDefaults) {
    Context c;
    EXPECT_EQ(QV_ContextType, c.type());
    EXPECT_EQ(QV_ContextType, c.sub_type());
    EXPECT_STREQ("Context", c.type_name());
    EXPECT_EQ(1, c.verify_content());
    // With no bytes to read, a result of 1 shows that the plain object's fast path takes nothing
    // from the stream.
    DecodeStream none(Bytes{});
    EXPECT_EQ(1, c.routeFastPath(*none));
    EXPECT_EQ(nullptr, c.fetch_reference(nullptr));
    EXPECT_EQ(nullptr, c.fetch(QV_VarContextListOwner));
    // Copying a plain Context hands back the same object, so nothing new has to be freed.
    EXPECT_EQ(&c, c.copy());
    c.deallocate();  // a Context lives by its count: nothing happens
    EXPECT_EQ(0, c.display_ref());
    EXPECT_EQ(1, c.enableRoute());
    // An empty object: its tag and the end id.
    EXPECT_EQ(words({17, 0}), write(c));
}

// The frozen framing of an object: tag, then id/element pairs in table
// order, then the end id. An empty object field writes nothing.
TEST_F(ContextTest, GoldenBytesOfARecord) {
    TestRecord r;
    fill(r);
    // Id 990007 is absent because child is empty. The size, 1 << 33, is 2 times 2^32 and so the
    // words 2 and 0; the load 0.5 is the double 0x3FE00000 00000000.
    Bytes expected = words({TEST_RECORD_TYPE}) +                                   //
                     words({990001}) + intElement(5) +                            //
                     words({990002}) + stringElement("ab") +                      //
                     words({990003, 56, 2, 0}) +                                  //
                     words({990004, 57, 0x3FE00000, 0}) +                         //
                     words({990005, 58, 2}) + stringElement("h1") + stringElement("h2") +  //
                     words({990006, 58, 1}) + intElement(9605) +                  //
                     words({0});
    EXPECT_EQ(expected, write(r));
}

TEST_F(ContextTest, RoundTripThroughTheFactory) {
    TestRecord r;
    fill(r);
    TestRecord* child = new TestRecord;
    child->name = "child";
    // The field takes over the new child, which dies with r.
    r.child.reset(child);
    Bytes bytes = write(r);

    DecodeStream in(bytes);
    // A null pointer makes route_decode create the object from the tag it reads.
    Element* got = nullptr;
    ASSERT_EQ(1, Element::route_decode(*in, got));
    TestRecord* back = dynamic_cast<TestRecord*>(got);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(5, back->count);
    EXPECT_STREQ("ab", back->name.c_str());
    EXPECT_EQ(1L << 33, back->size);
    EXPECT_EQ(0.5, back->load);
    ASSERT_EQ(2, back->hosts.size());
    EXPECT_STREQ("h2", back->hosts[1].c_str());
    ASSERT_EQ(1, back->ports.size());
    EXPECT_EQ(9605, back->ports[0]);
    ASSERT_TRUE(back->child);
    EXPECT_STREQ("child", back->child->name.c_str());
    EXPECT_EQ(1, back->child->display_ref()) << "the field holds the one reference";
    // Writing the decoded object again catches a difference in any field, including those not
    // compared above.
    EXPECT_EQ(bytes, write(*back));
    EXPECT_TRUE(in.atEnd());
    delete back;
}

TEST_F(ContextTest, DecodeInPlaceKeepsTheObjectAndItsChild) {
    TestRecord source;
    fill(source);
    source.child.reset(new TestRecord);
    source.child->count = 77;
    Bytes bytes = write(source);

    TestRecord target;
    TestRecord* existing = new TestRecord;
    target.child.reset(existing);
    DecodeStream in(bytes);
    // A pointer that is already set makes route_decode fill that object instead of creating one.
    Element* into = &target;
    ASSERT_EQ(1, Element::route_decode(*in, into));
    EXPECT_EQ(&target, into);
    // Pointers others hold to the child stay valid across the decode.
    EXPECT_EQ(existing, target.child.get()) << "the held child is decoded in place";
    EXPECT_EQ(77, existing->count);
}

// A newer writer's fields are read past: plain values, objects (which the
// old reader does not make) and a list's items run.
TEST_F(ContextTest, UnknownIdsAreSkipped) {
    // Its own fields have ids that TestRecord's table lacks, while the inherited ones are known to
    // both.
    TestRecordV2 newer;
    fill(newer);
    newer.flags = 3;
    newer.extra.reset(new TestRecord);
    newer.extra->name = "not for old readers";
    newer.names.insert("n");
    Bytes bytes = write(newer);
    // Between the fields, a list whose items the old reader must pass.
    Bytes run = words({QV_VarContextListItems}) + stringElement("key") + words({17, 990001}) +
                intElement(1) + words({0}) + stringElement(ENDOFCONTEXTLIST);
    // The last four bytes are the end id, so the run goes just before it. The skipped item holds
    // 990001 with the value 1, which must not reach the reader's own count; the count of 5 below
    // shows that it does not.
    bytes.insert(bytes.end() - 4, run.begin(), run.end());
    Bytes unknownPlain = words({990009}) + intElement(9);
    bytes.insert(bytes.end() - 4, unknownPlain.begin(), unknownPlain.end());

    // Taken before the decode: an object made for a skipped id and then freed would raise it.
    int destroyed = TestRecord::destroyed.load();
    TestRecord older;
    DecodeStream in(bytes);
    ASSERT_EQ(1, older.route(*in));
    EXPECT_EQ(5, older.count);
    EXPECT_STREQ("ab", older.name.c_str());
    EXPECT_EQ(2, older.hosts.size());
    EXPECT_TRUE(in.atEnd()) << "the reader found the end of the object";
    EXPECT_EQ(destroyed, TestRecord::destroyed.load()) << "no object was made for a skipped id";

    // The newer class reads its own fields (and the base's) back.
    TestRecordV2 same;
    // newer is written afresh here, without the entries added to bytes by hand.
    DecodeStream again(write(newer));
    ASSERT_EQ(1, same.route(*again));
    EXPECT_EQ(3, same.flags);
    ASSERT_TRUE(same.extra);
    EXPECT_STREQ("not for old readers", same.extra->name.c_str());
    EXPECT_EQ(5, same.count);
}

TEST_F(ContextTest, WrongValuesAndTagsFail) {
    // Each case breaks one rule. The words 56, 1, 0 stand for 2^32, one more than 32 bits can
    // hold, and the last case ends where the next id is due.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"another type's tag", words({17, 0})},
        {"a string for an int field", words({TEST_RECORD_TYPE, 990001}) + stringElement("5") + words({0})},
        {"an int for a string field", words({TEST_RECORD_TYPE, 990002}) + intElement(5) + words({0})},
        {"a 64-bit value beyond the int field", words({TEST_RECORD_TYPE, 990001, 56, 1, 0, 0})},
        {"an array of ints for string vector", words({TEST_RECORD_TYPE, 990005, 58, 1}) + intElement(1) + words({0})},
        {"a plain Context for the child", words({TEST_RECORD_TYPE, 990007, 17, 0, 0})},
        {"an object for an int vector", words({TEST_RECORD_TYPE, 990006, TEST_RECORD_TYPE, 0, 0})},
        {"an array holding an object for an int vector",
         words({TEST_RECORD_TYPE, 990006, 58, 1, TEST_RECORD_TYPE, 0, 0})},
        {"the end id missing", words({TEST_RECORD_TYPE, 990001}) + intElement(5)},
    };
    // Counted before each case makes its record, to compare with the number left afterwards.
    int live = TestRecord::live.load();
    for (const Case& c : cases) {
        {
            // The inner block ends this record before the count is compared, so that only objects
            // left behind by the failure would show.
            TestRecord r;
            DecodeStream in(c.bytes);
            EXPECT_EQ(0, r.route(*in)) << c.what;
        }
        EXPECT_EQ(live, TestRecord::live.load()) << c.what << ": nothing made outlives the failure";
    }
}

TEST_F(ContextTest, FetchAndInsertByIdAndName) {
    TestRecord r;
    r.count = 4;
    // A plain field's fetch makes a new element, which the test has to release.
    Element* e = r.fetch((QV_Specification)QV_VarTestRecordCount);
    int v = 0;
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, e->to_int(v));
    EXPECT_EQ(4, v);
    e->deallocate();
    e = r.fetch("count");
    ASSERT_NE(nullptr, e);
    e->deallocate();
    EXPECT_EQ(nullptr, r.fetch("no_such_member"));
    EXPECT_EQ(nullptr, r.fetch((QV_Specification)QV_VarTestRecordChild)) << "empty object field";
    EXPECT_EQ(nullptr, r.fetch((QV_Specification)QV_VarTestRecordReserved)) << "an id without storage";

    // insert takes over the element and releases it whether or not the field accepts it, so the
    // test frees none of these.
    EXPECT_EQ(1, r.insert((QV_Specification)QV_VarTestRecordName, Element::allocate_string("n")));
    EXPECT_STREQ("n", r.name.c_str());
    // A string does not fit an int field: the result is 0 and the old value stays.
    EXPECT_EQ(0, r.insert((QV_Specification)QV_VarTestRecordCount, Element::allocate_string("x")));
    EXPECT_EQ(4, r.count);
    EXPECT_EQ(1, r.insert(QV_VarJobClusterInfo, Element::allocate_int(1))) << "not a field: ignored";

    TestRecord* child = new TestRecord;
    // Releasing a Context as an element does nothing, so after the insert the field's reference is
    // the one that keeps child alive.
    EXPECT_EQ(1, r.insert((QV_Specification)QV_VarTestRecordChild, child));
    EXPECT_EQ(child, r.child.get());
    EXPECT_EQ(1, child->display_ref());
    // Unlike a plain field, an object field gives no copy, so there is nothing to release here.
    EXPECT_EQ(child, r.fetch((QV_Specification)QV_VarTestRecordChild)) << "the object itself";
}

// A class may answer ids beyond its table by overriding fetch, as the
// framework's lists do; route_variable writes and traces either way.
class ListLikeRecord : public Context {
public:
    // Answers one id that no table line holds and leaves the others to the base class.
    Element* fetch(QV_Specification id) override {
        if (id == QV_VarContextListOwner) return Element::allocate_int(1);
        return Context::fetch(id);
    }
};

class RouteVariableTest : public DefaultCaptureTest {};

TEST_F(RouteVariableTest, TracesSuccessUnderRouteFlagAndFailureAlways) {
    // A success is traced under D_ROUTE, a failure under D_ALWAYS, so the flags are switched
    // between the two halves.
    printer->setFlags(D_ALWAYS | D_ROUTE);
    ListLikeRecord r;
    const char* label = "int Test::encode(QvStream&)";
    Bytes bytes = encoded([&](QvStream& s) { return r.route_variable(s, QV_VarContextListOwner, label) == 1; });
    // The id, then the tag of an int element, then its value.
    EXPECT_EQ(words({5003, 29, 1}), bytes);
    // The command name may be null, which std::string cannot be built from.
    std::string expected = std::string(dprintf_command() ? dprintf_command() : "") +
                           ": Routed QV_VarContextListOwner (5003) in int Test::encode(QvStream&)\n";
    EXPECT_NE(std::string::npos, capture->last().find(expected)) << capture->last();

    printer->setFlags(D_ALWAYS);
    datum data;
    {
        QvStream s(&data, XDR_ENCODE);
        // Nothing answers this id, so fetch gives null and the entry fails before its id is
        // written.
        EXPECT_EQ(0, r.route_variable(s, QV_VarContextListLocate, label));
        s.close();
    }
    // The stream leaves its buffer to the caller, even after a failed entry.
    free(data.dptr);
    EXPECT_NE(std::string::npos,
              capture->last().find(": Failed to route QV_VarContextListLocate (5004) in int Test::encode(QvStream&)\n"))
        << capture->last();
    // Only D_ALWAYS is on from here, so a successful entry must add no line.
    size_t before = capture->taken().size();
    encoded([&](QvStream& s) { return r.route_variable(s, QV_VarContextListOwner, label) == 1; });
    EXPECT_EQ(before, capture->taken().size()) << "no success trace without the route flag";
}

TEST_F(ContextTest, RouteVariableOnADecodingStreamReadsTheEntry) {
    TestRecord r;
    DecodeStream in(words({990001}) + intElement(31));
    // When decoding, the id comes from the stream, and the one passed in has no say in which field
    // is filled.
    ASSERT_EQ(1, r.route_variable(*in, (QV_Specification)QV_VarTestRecordCount));
    EXPECT_EQ(31, r.count);
}

TEST_F(ContextTest, TheReleaseToZeroDeletes) {
    int destroyed = TestRecord::destroyed.load();
    TestRecord* r = new TestRecord;
    // The count starts at 0, so the first reference makes it 1.
    EXPECT_EQ(1, r->get_ref("first"));
    EXPECT_EQ(2, r->get_ref("second"));
    EXPECT_EQ(1, r->rel_ref("second"));
    EXPECT_EQ(destroyed, TestRecord::destroyed.load());
    // This release deletes the object, so r must not be used below.
    EXPECT_EQ(0, r->rel_ref("first"));
    EXPECT_EQ(destroyed + 1, TestRecord::destroyed.load());
}

TEST(ContextDeathTest, ReleaseBelowZeroAborts) {
    // The threadsafe style runs the test binary again for the death check, which avoids trouble
    // with threads already running in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Context* c = new Context;
            c->rel_ref("extra");
        },
        "");
}

// A class that overrides fetch for a field of its table (to copy it under a
// lock of its own, say) has its own answer written.
class GuardedNameRecord : public TestRecord {
public:
    // Answers for a field that the table has too, so the two possible sources of the name differ.
    Element* fetch(QV_Specification id) override {
        if (id == (QV_Specification)QV_VarTestRecordName) return Element::allocate_string("guarded");
        return TestRecord::fetch(id);
    }
};

TEST_F(ContextTest, EncodingWritesWhatAnOverriddenFetchGives) {
    GuardedNameRecord r;
    r.count = 7;
    r.name = "table";
    r.load = 1.5;
    // A plain record with the name the override gives must come out as the same bytes, which shows
    // that the other fields are written as usual.
    TestRecord expected;
    expected.count = 7;
    expected.name = "guarded";
    expected.load = 1.5;
    EXPECT_EQ(write(expected), write(r));
}

// Records written through a memory stream made for decoding and then turned
// to encoding are cut into fragments as any other's.
TEST_F(ContextTest, MemoryStreamTurnedToEncodingWritesTheSameBytes) {
    TestRecord r;
    fill(r);
    r.name = std::string(20000, 'n').c_str();  // several fragments
    datum normal{nullptr, 0};
    {
        QvStream s(&normal, XDR_ENCODE);
        ASSERT_EQ(1, r.route(s));
        ASSERT_EQ(1, s.close());
    }
    datum turned{nullptr, 0};
    {
        QvStream s(&turned, XDR_DECODE);
        // The stream was opened for decoding; this turns it before anything has been written.
        s.encode();
        ASSERT_EQ(1, r.route(s));
        ASSERT_EQ(1, s.close());
    }
    // The sizes must agree before the bytes are compared, or memcmp could read past the shorter
    // buffer.
    ASSERT_EQ(normal.dsize, turned.dsize);
    EXPECT_EQ(0, memcmp(normal.dptr, turned.dptr, (size_t)normal.dsize));
    {
        QvStream in(&turned, XDR_DECODE);
        TestRecord back;
        int tag;
        // route_value starts at the first id, so the type tag is read off beforehand.
        ASSERT_TRUE(in.route(tag));
        ASSERT_EQ(1, back.route_value(in));
        EXPECT_EQ(20000, back.name.length());
        EXPECT_EQ(5, back.count);
    }
    free(normal.dptr);
    free(turned.dptr);
}

// A field reads the element of its own kind, and any other plain element
// whose value fits it, into the same member value.
TEST_F(ContextTest, FieldsReadTheirOwnKindAndTheKindsThatFit) {
    // 0.5 as an XDR double: 0x3FE00000 00000000.
    const Bytes half = words({57, 0x3FE00000, 0});
    // The last four members are the expected fields after the decode. The words 0xFFFFFFFF and
    // 0xFFFFFFF9 are -7 in 64 bits, and 2 and 1 make 2 times 2^32 plus 1.
    struct Case {
        const char* what;
        Bytes entry;
        int count;
        long size;
        double load;
        const char* name;
    } cases[] = {
        {"int from int", words({990001}) + intElement(-7), -7, 0, 0, ""},
        {"int from a 64-bit value that fits", words({990001, 56, 0xFFFFFFFF, 0xFFFFFFF9}), -7, 0, 0, ""},
        {"long from a 64-bit value", words({990003, 56, 2, 1}), 0, (2L << 32) + 1, 0, ""},
        {"long from int", words({990003}) + intElement(-3), 0, -3, 0, ""},
        {"float from float", words({990004}) + half, 0, 0, 0.5, ""},
        {"float from int", words({990004}) + intElement(3), 0, 0, 3.0, ""},
        {"string from string", words({990002}) + stringElement("abc"), 0, 0, 0, "abc"},
    };
    for (const Case& c : cases) {
        // A new record for each case, so fields the entry does not name must still hold their
        // defaults.
        TestRecord r;
        DecodeStream in(words({TEST_RECORD_TYPE}) + c.entry + words({0}));
        ASSERT_EQ(1, r.route(*in)) << c.what;
        EXPECT_EQ(c.count, r.count) << c.what;
        EXPECT_EQ(c.size, r.size) << c.what;
        EXPECT_EQ(c.load, r.load) << c.what;
        EXPECT_STREQ(c.name, r.name.c_str()) << c.what;
    }
}

// A value cut short leaves its field as it was.
TEST_F(ContextTest, AValueCutShortLeavesItsField) {
    // The string announces 8 characters and brings 2; the double and the 64-bit value each lack
    // their second word.
    struct Case {
        const char* what;
        Bytes entry;
    } cases[] = {
        {"string", words({990002, 55, 8}) + Bytes{'a', 'b'}},
        {"float", words({990004, 57, 0x3FE00000})},
        {"64-bit", words({990003, 56, 1})},
    };
    for (const Case& c : cases) {
        TestRecord r;
        // Known values are set first, so a field half overwritten by the failed read would show.
        fill(r);
        DecodeStream in(words({TEST_RECORD_TYPE}) + c.entry);
        EXPECT_EQ(0, r.route(*in)) << c.what;
        // All three fields are checked in every case, so damage to a neighbour is caught as well.
        EXPECT_STREQ("ab", r.name.c_str()) << c.what;
        EXPECT_EQ(0.5, r.load) << c.what;
        EXPECT_EQ(1L << 33, r.size) << c.what;
    }
}

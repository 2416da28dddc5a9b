// QvStream's own codings: 32-bit times and vectors (Vector<T>::route and
// route_size), golden bytes included.
#include <climits>

#include "StreamTestSupport.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"

namespace {

// Shows a vector's capacity, which the coding sets.
template <class T>
class Probe : public Vector<T> {
public:
    Probe(int initial = 0, int increment = 5) : Vector<T>(initial, increment) {}
    int capacity() const { return this->max; }
    int growth() const { return this->increment; }
    const T* storage() const { return this->rep; }
};

// The bytes of one record as a writer puts them on a socket.
template <class Write>
Bytes recordOf(Write write) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    QvStream out(a.get(), XDR_ENCODE);
    EXPECT_TRUE(write(out));
    EXPECT_TRUE(out.endofrecord(TRUE));
    return drain(b->fd());
}

// A reader over the given record bytes, and the descriptors behind it.
class Feed {
public:
    explicit Feed(const Bytes& bytes) {
        socketPair(SOCK_STREAM, writeFd, readFd);
        writeAll(writeFd->fd(), bytes);
        writeFd.reset();  // the peer is gone after these bytes
        in.reset(new QvStream(readFd.get(), XDR_DECODE));
    }
    QvStream& stream() { return *in; }

private:
    std::unique_ptr<FileDesc> writeFd, readFd;
    std::unique_ptr<QvStream> in;
};

Bytes record(const Bytes& body) { return words({0x80000000u | (unsigned)body.size()}) + body; }

TEST(Route32Test, NarrowsAndWidens) {
    struct Case {
        long value;
        unsigned wire;
    };
    const Case encodes[] = {
        {5000000000L, 0x7FFFFFFF},   // beyond 32 bits: the nearest int
        {-5000000000L, 0x80000000},
        {-1, 0xFFFFFFFF},
        {1700000000L, 1700000000u},
    };
    for (const Case& c : encodes) {
        long value = c.value;
        EXPECT_EQ(record(words({c.wire})), recordOf([&](QvStream& s) { return s.route32(value); }))
            << c.value;
    }

    Feed feed(record(words({0xFFFFFFFF, 0x7FFFFFFF})));
    long value = 0;
    ASSERT_TRUE(feed.stream().route32(value));
    EXPECT_EQ(-1L, value);
    ASSERT_TRUE(feed.stream().route32(value));
    EXPECT_EQ(2147483647L, value);

    feed.stream().setOp(XDR_FREE);
    value = 42;
    EXPECT_EQ(1, feed.stream().route32(value));
    EXPECT_EQ(42L, value);
}

TEST(VectorCodingTest, GoldenIntVector) {
    Vector<int> v(0, 5);
    v.insert(5);
    v.insert(6);
    Bytes bytes = recordOf([&](QvStream& s) { return v.route(s); });
    EXPECT_EQ(record(words({2, 5, 5, 6})), bytes);

    Feed feed(bytes);
    Probe<int> got;
    ASSERT_EQ(1, got.route(feed.stream()));
    EXPECT_EQ(2, got.size());
    EXPECT_EQ(2, got.capacity());
    EXPECT_EQ(5, got.growth());
    EXPECT_EQ(5, got[0]);
    EXPECT_EQ(6, got[1]);
}

// Strings, unsigned ints, C texts and vectors of vectors come back as sent;
// several vectors share one record.
TEST(VectorCodingTest, ElementTypesRoundTrip) {
    Vector<string> names(0, 5);
    names.insert("alpha");
    names.insert("");
    names.insert(string(std::string(300, 'n').c_str()));
    Vector<unsigned int> flags(0, 3);
    flags.insert(0xFFFFFFFFu);
    Vector<char*> hosts(0, 10);
    hosts.insert(const_cast<char*>("node1"));
    Vector<Vector<string>> nested(0, 5);
    nested[1].insert("inner");  // nested[0] stays empty

    Bytes bytes = recordOf([&](QvStream& s) {
        return names.route(s) && flags.route(s) && hosts.route(s) && s.route(nested);
    });

    Feed feed(bytes);
    QvStream& in = feed.stream();
    Probe<string> gotNames;
    Probe<unsigned int> gotFlags;
    Probe<char*> gotHosts;
    Probe<Vector<string>> gotNested;
    ASSERT_EQ(1, gotNames.route(in));
    ASSERT_EQ(1, gotFlags.route(in));
    ASSERT_EQ(1, gotHosts.route(in));
    ASSERT_EQ(1, in.route(gotNested));
    ASSERT_EQ(3, gotNames.size());
    EXPECT_STREQ("alpha", gotNames[0].c_str());
    EXPECT_TRUE(gotNames[1].empty());
    EXPECT_EQ(300, gotNames[2].length());
    EXPECT_EQ(3, gotFlags.growth());
    EXPECT_EQ(0xFFFFFFFFu, gotFlags[0]);
    ASSERT_EQ(1, gotHosts.size());
    EXPECT_STREQ("node1", gotHosts[0]);
    free(gotHosts[0]);
    ASSERT_EQ(2, gotNested.size());
    EXPECT_EQ(0, gotNested[0].size());
    ASSERT_EQ(1, gotNested[1].size());
    EXPECT_STREQ("inner", gotNested[1][0].c_str());
}

// Counts come from a peer: a huge count with few elements allocates for
// the elements that arrive, and fails when they stop.
TEST(VectorCodingTest, PeerCountsAreNotTrusted) {
    {
        Feed feed(record(words({0x7FFFFFFF, 5, 1, 2})));
        Probe<int> got;
        EXPECT_EQ(0, got.route(feed.stream()));
        EXPECT_EQ(2, got.size());
        EXPECT_LE(got.capacity(), 16);
        EXPECT_EQ(1, got[0]);
        EXPECT_EQ(2, got[1]);
    }
    {
        Feed feed(record(words({0x7FFFFFFF, 5, 3}) + Bytes{'a', 'b', 'c', 0}));
        Probe<string> got;
        EXPECT_EQ(0, got.route(feed.stream()));
        ASSERT_EQ(1, got.size());
        EXPECT_STREQ("abc", got[0].c_str());
    }
    {
        // A negative count fails and stays in the count (an empty vector).
        Feed feed(record(words({(unsigned)-3, 5})));
        Probe<int> got(4, 5);
        EXPECT_EQ(0, got.route(feed.stream()));
        EXPECT_EQ(-3, got.size());
    }
    {
        // route_size makes the slots its caller fills, within a bound.
        Feed feed(record(words({0x7FFFFFFF, 5})));
        Probe<string> got;
        EXPECT_EQ(0, got.route_size(feed.stream()));
        EXPECT_EQ(0, got.capacity());
    }
}

TEST(VectorCodingTest, DecodingEmptyKeepsStorageUntilGrowth) {
    Feed feed(record(words({0, 7})));
    Probe<int> got(4, 5);
    got[0] = 9;
    const int* before = got.storage();
    ASSERT_EQ(1, got.route(feed.stream()));
    EXPECT_EQ(0, got.size());
    EXPECT_EQ(0, got.capacity());
    EXPECT_EQ(7, got.growth());
    EXPECT_EQ(before, got.storage());
    got[0] = 1;  // the next growing access replaces the storage
    EXPECT_EQ(1, got.capacity());
}

TEST(VectorCodingTest, RouteSizeCodesCountAndIncrement) {
    Vector<string> v(0, 4);
    v.insert("x");
    v.insert("y");
    Bytes bytes = recordOf([&](QvStream& s) { return v.route_size(s); });
    EXPECT_EQ(record(words({2, 4})), bytes);

    Feed feed(bytes);
    Probe<string> got(0, 5);
    got.insert("old");
    ASSERT_EQ(1, got.route_size(feed.stream()));
    EXPECT_EQ(2, got.size());
    EXPECT_EQ(2, got.capacity());
    EXPECT_EQ(4, got.growth());
    EXPECT_TRUE(got[0].empty());
}

TEST(VectorCodingTest, TypeWithoutCodingFails) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    QvStream out(a.get(), XDR_ENCODE);
    Vector<double> v(0, 5);
    v.insert(1.5);
    EXPECT_EQ(0, v.route(out));
}

}  // namespace

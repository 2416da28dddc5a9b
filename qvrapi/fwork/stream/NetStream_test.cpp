// The plain codings and the record framing, through real socket pairs,
// pipes, files and memory buffers.
#include <fcntl.h>

#include <climits>
#include <cstring>

#include "StreamTestSupport.h"
#include "fwork/QvStream.h"

namespace {

enum Kind { SOCKET, PIPE, FILE_ON_DISK, MEMORY };

// A writer and a reader over one medium. The reader of a file or a memory
// buffer is made once the writer is done.
class Channel {
public:
    explicit Channel(Kind kind) : kind(kind) {
        switch (kind) {
        case SOCKET:
            socketPair(SOCK_STREAM, writeFd, readFd);
            break;
        case PIPE:
            pipePair(readFd, writeFd);
            break;
        case FILE_ON_DISK:
            writeFd.reset(FileDesc::open(dir.path("store").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
            break;
        case MEMORY:
            break;
        }
        if (kind == MEMORY)
            writer.reset(new QvStream(&data, XDR_ENCODE));
        else
            writer.reset(new QvStream(writeFd.get(), XDR_ENCODE));
    }
    ~Channel() { free(data.dptr); }

    QvStream& out() { return *writer; }
    QvStream& in() {
        if (!reader) {
            if (kind == MEMORY) {
                EXPECT_EQ(1, writer->close());
                reader.reset(new QvStream(&data, XDR_DECODE));
            } else {
                if (kind == FILE_ON_DISK)
                    readFd.reset(FileDesc::open(dir.path("store").c_str(), O_RDONLY));
                reader.reset(new QvStream(readFd.get(), XDR_DECODE));
            }
        }
        return *reader;
    }

    const Kind kind;

private:
    ScratchDir dir;
    std::unique_ptr<FileDesc> writeFd, readFd;
    datum data;
    std::unique_ptr<QvStream> writer, reader;
};

const char* kindName(Kind kind) {
    static const char* names[] = {"socket", "pipe", "file", "memory"};
    return names[kind];
}

class StreamMediaTest : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Media, StreamMediaTest,
                         ::testing::Values(SOCKET, PIPE, FILE_ON_DISK, MEMORY),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(kindName(info.param));
                         });

struct Values {
    int i;
    unsigned u;
    long l;
    unsigned long ul;
    long long ll;
    unsigned long long ull;
    string empty, text, longText;
    char* cText;
    datum bytes;
};

TEST_P(StreamMediaTest, EachTypeRoundTrips) {
    Channel ch(GetParam());
    char raw[] = {'a', '\0', 'b', '\xff', 'c'};
    Values sent;
    sent.i = INT_MIN;
    sent.u = 0xFFFFFFFFu;
    sent.l = -5000000000000L;
    sent.ul = 0xFEDCBA9876543210UL;
    sent.ll = LLONG_MIN;
    sent.ull = ULLONG_MAX;
    sent.text = "hello, world";
    sent.longText = string(std::string(5000, 'x').c_str());  // spans several blocks
    sent.cText = const_cast<char*>("abc");
    sent.bytes.dptr = raw;
    sent.bytes.dsize = sizeof(raw);
    char* nullText = nullptr;

    QvStream& out = ch.out();
    ASSERT_TRUE(out.route(sent.i) && out.route(sent.u) && out.route(sent.l) && out.route(sent.ul) &&
                out.route(sent.ll) && out.route(sent.ull) && out.route(sent.empty) &&
                out.route(sent.text) && out.route(sent.longText) && out.route(sent.cText) &&
                out.route(nullText) && out.route(sent.bytes));
    ASSERT_TRUE(out.endofrecord(TRUE));

    QvStream& in = ch.in();
    Values got = {};
    char* gotNull = nullptr;
    ASSERT_TRUE(in.route(got.i) && in.route(got.u) && in.route(got.l) && in.route(got.ul) &&
                in.route(got.ll) && in.route(got.ull) && in.route(got.empty) &&
                in.route(got.text) && in.route(got.longText) && in.route(got.cText) &&
                in.route(gotNull) && in.route(got.bytes));
    EXPECT_EQ(sent.i, got.i);
    EXPECT_EQ(sent.u, got.u);
    EXPECT_EQ(sent.l, got.l);
    EXPECT_EQ(sent.ul, got.ul);
    EXPECT_EQ(sent.ll, got.ll);
    EXPECT_EQ(sent.ull, got.ull);
    EXPECT_TRUE(got.empty.empty());
    EXPECT_STREQ("hello, world", got.text.c_str());
    EXPECT_EQ(5000, got.longText.length());
    EXPECT_STREQ("abc", got.cText);
    EXPECT_STREQ("", gotNull);
    ASSERT_EQ((int)sizeof(raw), got.bytes.dsize);
    EXPECT_EQ(0, memcmp(raw, got.bytes.dptr, sizeof(raw)));

    // XDR_FREE releases what decoding allocated.
    in.setOp(XDR_FREE);
    EXPECT_TRUE(in.route(got.cText) && in.route(gotNull) && in.route(got.bytes));
    EXPECT_EQ(nullptr, got.cText);
    EXPECT_EQ(nullptr, got.bytes.dptr);
    EXPECT_EQ(0, got.bytes.dsize);
}

// A reader leaves a record at any point with skiprecord, and never reads
// into the next record by accident.
TEST_P(StreamMediaTest, RecordsStaySeparate) {
    Channel ch(GetParam());
    QvStream& out = ch.out();
    for (int record = 1; record <= 3; record++) {
        for (int k = 0; k < record; k++) {
            int value = record * 10 + k;
            ASSERT_TRUE(out.route(value));
        }
        ASSERT_TRUE(out.endofrecord(TRUE));
    }

    QvStream& in = ch.in();
    int value = 0;
    ASSERT_TRUE(in.route(value));  // record 1 holds one int
    EXPECT_EQ(10, value);
    EXPECT_FALSE(in.route(value)) << "read past the end of record 1";
    ASSERT_TRUE(in.skiprecord());
    ASSERT_TRUE(in.route(value));  // record 2: the first of two, the rest skipped
    EXPECT_EQ(20, value);
    ASSERT_TRUE(in.skiprecord());
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(in.route(value));
        EXPECT_EQ(30 + k, value);
    }
    EXPECT_FALSE(in.route(value));
}

// Request and answer on one connection: each side turns the stream round.
TEST(NetStreamTest, DirectionSwitchesOnOneConnection) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    QvStream client(a.get(), XDR_ENCODE), server(b.get(), XDR_DECODE);

    for (int round = 0; round < 3; round++) {
        client.encode();
        int request = 100 + round;
        ASSERT_TRUE(client.route(request));
        ASSERT_TRUE(client.endofrecord(TRUE));

        server.decode();
        int got = 0;
        ASSERT_TRUE(server.route(got));
        EXPECT_EQ(100 + round, got);
        ASSERT_TRUE(server.skiprecord());
        server.encode();
        int ack = got + 1;
        ASSERT_TRUE(server.route(ack));
        ASSERT_TRUE(server.endofrecord(TRUE));

        client.decode();
        int answer = 0;
        ASSERT_TRUE(client.route(answer));
        EXPECT_EQ(101 + round, answer);
        ASSERT_TRUE(client.skiprecord());
    }
}

// The bytes of a record on the wire: one last-fragment mark holding the
// length, then XDR items padded to four bytes.
TEST(NetStreamTest, RecordFramingBytes) {
    std::unique_ptr<FileDesc> a, b;
    socketPair(SOCK_STREAM, a, b);
    QvStream out(a.get(), XDR_ENCODE);
    int five = 5;
    string abc("abc");
    ASSERT_TRUE(out.route(five) && out.route(abc));
    EXPECT_EQ(Bytes(), drain(b->fd(), 50)) << "nothing leaves before the record ends";
    ASSERT_TRUE(out.endofrecord(TRUE));
    Bytes expected = words({0x8000000C, 5, 3}) + Bytes{'a', 'b', 'c', 0};
    EXPECT_EQ(expected, drain(b->fd()));

    ASSERT_TRUE(out.endofrecord(TRUE));  // an empty record is a bare mark
    EXPECT_EQ(words({0x80000000}), drain(b->fd()));
}

// Hostile and broken input: every case fails the read at once and
// cleanly, and the next well-formed record is still read.
TEST(NetStreamTest, BadLengthsAndTruncationFailCleanly) {
    struct Case {
        const char* what;
        Bytes record;  // without its mark
        int which;     // 0 string, 1 datum, 2 char*
    };
    const Case cases[] = {
        {"4 GiB string", words({0xFFFFFFFF, 0}), 0},
        {"4 GiB datum", words({0xFFFFFFFF}), 1},
        {"string over the bound", words({NetStream::MAX_ROUTED_BYTES + 1u, 0}), 2},
        {"string longer than its record", words({200u << 20, 0x41414141}), 0},
        {"datum cut inside its padding", words({5, 0x41414141}) + Bytes{0x41, 0}, 1},
        {"length cut short", Bytes{0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FileDesc> a, b;
        socketPair(SOCK_STREAM, a, b);
        writeAll(a->fd(), words({0x80000000u | (unsigned)c.record.size()}) + c.record +
                              words({0x80000004, 9}));
        QvStream in(b.get(), XDR_DECODE);
        string s;
        datum d;
        char* text = nullptr;
        int rc = c.which == 0 ? in.route(s) : c.which == 1 ? in.route(d) : in.route(text);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(nullptr, d.dptr);
        EXPECT_EQ(nullptr, text);
        ASSERT_TRUE(in.skiprecord());
        int next = 0;
        ASSERT_TRUE(in.route(next));
        EXPECT_EQ(9, next);
    }
}

// A peer that goes away inside a record, or inside a mark, ends the read
// with a failure instead of a wait.
TEST(NetStreamTest, PeerGoneInsideRecordFails) {
    const Bytes inputs[] = {
        words({0x80000064, 1, 2}),  // claims 100 bytes, sends 8
        Bytes{0x80, 0x00},          // half a mark
        words({0x00000004, 1}),     // a first fragment and no last one
    };
    for (const Bytes& input : inputs) {
        std::unique_ptr<FileDesc> readEnd, writeEnd;
        pipePair(readEnd, writeEnd);
        writeAll(writeEnd->fd(), input);
        writeEnd.reset();
        QvStream in(readEnd.get(), XDR_DECODE);
        int value;
        int read = 0;
        while (read < 30 && in.route(value)) read++;
        EXPECT_LT(read, 3);
        EXPECT_FALSE(in.skiprecord());
    }
}

TEST(NetStreamTest, NoStreamFailsEverything) {
    NetStream plain;
    int value = 1;
    string text;
    EXPECT_EQ(-1, plain.get_fd());
    EXPECT_EQ(0, plain.route(value));
    EXPECT_EQ(0, plain.route(text));
    EXPECT_FALSE(plain.endofrecord(TRUE));
    EXPECT_FALSE(plain.skiprecord());
}

}  // namespace

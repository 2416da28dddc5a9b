// Memory streams against the XDR record stream they stand in for: the same
// calls (the stream's own, inline where they can, or the handle's) give the
// same bytes, and reading the same bytes (sound or broken) gives the same
// values and the same failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fwork/QvStream.h"

namespace {

// An xdrrec stream with the memory streams' send buffer, over a string.
struct ReferenceStream {
    XDR xdrs;
    std::string written;
    std::string source;
    size_t offset = 0;

    // The callbacks receive this object's address as their handle, so a ReferenceStream must stay
    // where it was built for as long as xdrs is in use.
    explicit ReferenceStream(enum xdr_op op, const std::string& input = std::string()) : source(input) {
        xdrrec_create(&xdrs, 8192, 8192, this, readit, writeit);
        xdrs.x_op = op;
        // A new xdrrec stream stands as if at the end of a record, and reads fail until a skip
        // clears that state. The skip reads no input at this point, so it does no harm to an
        // encoding stream either.
        xdrrec_skiprecord(&xdrs);
    }
    ~ReferenceStream() { xdr_destroy(&xdrs); }

    static int writeit(void* self, void* buf, int len) {
        static_cast<ReferenceStream*>(self)->written.append(static_cast<char*>(buf), (size_t)len);
        return len;
    }
    static int readit(void* self, void* buf, int len) {
        ReferenceStream* s = static_cast<ReferenceStream*>(self);
        // Running out of input counts as a failed read, which xdrrec reports as a failure of the
        // decoding call.
        if (s->offset >= s->source.size()) return -1;
        // The last read may give less than was asked for: 10000 bytes of input, asked for 8192 at
        // a time, arrive as 8192 and then 1808.
        size_t n = std::min((size_t)len, s->source.size() - s->offset);
        memcpy(buf, s->source.data() + s->offset, n);
        s->offset += n;
        return (int)n;
    }
};

// The length comes from dsize and not from a terminator, so zero bytes inside the records are
// kept. A null dptr must come with a dsize of 0.
std::string bytesOf(const datum& d) { return std::string(d.dptr ? d.dptr : "", (size_t)d.dsize); }

TEST(MemoryRecordsTest, WritesTheBytesOfARecordStream) {
    for (unsigned seed = 1; seed <= 40; seed++) {
        // The seed fixes the sequence of draws, so the seed and step in a failure message are
        // enough to repeat the run.
        std::mt19937 random(seed);
        ReferenceStream reference(XDR_ENCODE);
        datum data;
        QvStream mine(&data, XDR_ENCODE);
        // Must stay longer than the largest length drawn below, 19999, because the opaque and
        // string cases take that many bytes from its start.
        std::string text(30000, 'x');
        for (size_t i = 0; i < text.size(); i++) text[i] = (char)('a' + i % 26);
        for (int step = 0; step < 300; step++) {
            // Of the 17 values nine write an int, two write opaque bytes, two a counted string,
            // two end a record, one closes the stream and one writes a 64-bit integer.
            unsigned what = random() % 17;
            if (what == 16) {
                int64_t wide = (int64_t)(((uint64_t)random() << 32) | random());
                long long mineWide = wide;
                ASSERT_TRUE(xdr_int64_t(&reference.xdrs, &wide));
                ASSERT_TRUE(mine.route(mineWide));
            } else if (what < 9) {
                int value = (int)random();
                ASSERT_TRUE(xdr_int(&reference.xdrs, &value));
                // The stream's inline words and the handle's calls alike.
                ASSERT_TRUE(random() % 2 ? mine.route(value) : xdr_int(mine.stream, &value));
            } else if (what < 11) {
                // Sizes around the fragment cuts as well as small ones.
                u_int length = random() % 2 ? random() % 40 : random() % 20000;
                // Opaque data carries no length on the wire, only zero padding to a multiple of
                // four: 5 bytes take 8.
                ASSERT_TRUE(xdr_opaque(&reference.xdrs, &text[0], length));
                ASSERT_TRUE(xdr_opaque(mine.stream, &text[0], length));
            } else if (what < 13) {
                u_int length = random() % 2 ? random() % 40 : random() % 20000;
                // The reference spells out what routing a string has to produce: a length word,
                // then the padded bytes.
                ASSERT_TRUE(xdr_u_int(&reference.xdrs, &length));
                ASSERT_TRUE(xdr_opaque(&reference.xdrs, &text[0], length));
                string counted(text.c_str(), (int)length);
                ASSERT_TRUE(mine.route(counted));
            } else if (what < 15) {
                // Without a flush xdrrec may hold the ended record in its buffer, so the bytes are
                // compared only after a close.
                bool_t flush = random() % 2;
                ASSERT_TRUE(xdrrec_endofrecord(&reference.xdrs, flush));
                ASSERT_TRUE(mine.endofrecord(flush));
            } else {
                // A close of the memory stream has to match ending the record with a flush;
                // without the flush, written could lack the tail still in the buffer.
                ASSERT_TRUE(xdrrec_endofrecord(&reference.xdrs, TRUE));
                ASSERT_EQ(1, mine.close());
                ASSERT_EQ(reference.written, bytesOf(data)) << "seed " << seed << " step " << step;
                // Each close hands over just what was written since the one before, so the
                // reference starts again from nothing too.
                reference.written.clear();
            }
        }
        ASSERT_TRUE(xdrrec_endofrecord(&reference.xdrs, TRUE));
        ASSERT_EQ(1, mine.close());
        ASSERT_EQ(reference.written, bytesOf(data)) << "seed " << seed;
        free(data.dptr);
    }
}

// Records as the writer makes them, then damaged: cut short, a byte
// changed, a zero mark, a huge length.
std::string damagedRecords(std::mt19937& random) {
    ReferenceStream writer(XDR_ENCODE);
    std::string text(20000, 'q');
    int records = 1 + random() % 4;
    for (int r = 0; r < records; r++) {
        // Zero items are possible, which gives an empty record.
        int items = random() % 30;
        for (int i = 0; i < items; i++) {
            if (random() % 3) {
                int value = (int)random();
                xdr_int(&writer.xdrs, &value);
            } else {
                xdr_opaque(&writer.xdrs, &text[0], random() % 10000);
            }
        }
        xdrrec_endofrecord(&writer.xdrs, random() % 2);
    }
    // This ends one more, empty record, so the bytes finish with the mark 0x80000000 and are not
    // empty before the damage.
    xdrrec_endofrecord(&writer.xdrs, TRUE);
    std::string bytes = writer.written;
    switch (random() % 5) {
    case 0:
        // The new size runs from 0 to the full size, so the cut may fall inside a mark, inside an
        // item or nowhere.
        bytes.resize(random() % (bytes.size() + 1));
        break;
    case 1:
        if (!bytes.empty()) bytes[random() % bytes.size()] = (char)random();
        break;
    case 2:
        // Four zero bytes make a fragment mark of length 0 without the top bit that flags the last
        // fragment.
        bytes.insert(0, std::string(4, '\0'));
        break;
    case 3:
        // The top bit is clear and the other 31 are set: a fragment that is not the last and
        // claims 2147483647 bytes, far more than follow.
        bytes.insert(0, std::string("\x7f\xff\xff\xff", 4));
        break;
    // About one input in five stays undamaged, so sound records are compared as well.
    default:
        break;
    }
    return bytes;
}

TEST(MemoryRecordsTest, ReadsAsARecordStreamReads) {
    for (unsigned seed = 1; seed <= 200; seed++) {
        std::mt19937 random(seed);
        std::string input = damagedRecords(random);
        ReferenceStream reference(XDR_DECODE, input);
        datum data;
        // The extra byte keeps the request above zero, since malloc(0) may return null. It has to
        // be malloc memory because free releases it below.
        data.dptr = static_cast<char*>(malloc(input.size() + 1));
        memcpy(data.dptr, input.data(), input.size());
        data.dsize = (int)input.size();
        {
            // The inner block ends this stream before the bytes it decodes are freed.
            QvStream mine(&data, XDR_DECODE);
            // Lengths drawn below reach 11999 at most, so both buffers hold any of them.
            std::vector<char> a(12000), b(12000);
            for (int step = 0; step < 200; step++) {
                unsigned what = random() % 9;
                if (what == 8) {
                    int64_t x = 0;
                    long long y = 0;
                    bool_t okReference = xdr_int64_t(&reference.xdrs, &x);
                    bool_t okMine = mine.route(y);
                    // The loop goes on after a failure, so the two streams must also agree in what
                    // they do after a failed read. Values are compared only when the read
                    // succeeded.
                    ASSERT_EQ(okReference, okMine) << "seed " << seed << " step " << step;
                    if (okReference) {
                        ASSERT_EQ((long long)x, y);
                    }
                } else if (what < 5) {
                    int x = 0, y = 0;
                    bool_t okReference = xdr_int(&reference.xdrs, &x);
                    bool_t okMine = random() % 2 ? mine.route(y) : xdr_int(mine.stream, &y);
                    ASSERT_EQ(okReference, okMine) << "seed " << seed << " step " << step;
                    if (okReference) {
                        ASSERT_EQ(x, y);
                    }
                } else if (what < 7) {
                    u_int length = random() % 2 ? random() % 16 : random() % 12000;
                    bool_t okReference = xdr_opaque(&reference.xdrs, a.data(), length);
                    bool_t okMine = xdr_opaque(mine.stream, b.data(), length);
                    ASSERT_EQ(okReference, okMine) << "seed " << seed << " step " << step;
                    if (okReference) {
                        ASSERT_EQ(0, memcmp(a.data(), b.data(), length));
                    }
                } else {
                    // Reads at the end of a record fail until a skip, so this step is what lets
                    // both streams reach the later records.
                    ASSERT_EQ(xdrrec_skiprecord(&reference.xdrs), mine.skiprecord())
                        << "seed " << seed << " step " << step;
                }
            }
        }
        free(data.dptr);
    }
}

// A stream that turns to decoding reads what its own close handed to the
// datum, the bytes before as well as those after a read of the old ones.
TEST(MemoryRecordsTest, ReadsBackWhatItsCloseHandedOver) {
    datum data;
    QvStream stream(&data, XDR_ENCODE);
    for (int value : {1, 2}) ASSERT_TRUE(stream.route(value));
    ASSERT_EQ(1, stream.close());
    stream.decode();
    int got = 0;
    ASSERT_TRUE(stream.route(got));
    EXPECT_EQ(1, got);
    stream.encode();
    int third = 3;
    ASSERT_TRUE(stream.route(third));
    ASSERT_EQ(1, stream.close());  // the datum now holds the second record alone
    stream.decode();
    // The first close handed over 12 bytes, a mark and two ints, and reading one int passed 8 of
    // them. The second close handed over only 8, so nothing is left at that offset.
    EXPECT_FALSE(stream.route(got)) << "the offset read so far is past the new bytes";
    free(data.dptr);
}

}  // namespace

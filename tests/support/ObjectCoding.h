// Test helpers of the object model tests: the bytes a memory stream writes
// (without the record mark) and a decoding stream over given bytes.
#ifndef QV_SDO_SDO_TEST_SUPPORT_H
#define QV_SDO_SDO_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/WireBytes.h"
#include "fwork/QvStream.h"

// The object model tests' name for the shared word helper.
inline Bytes words(std::initializer_list<unsigned int> list) { return xdrWords(list); }

// An XDR string: length, bytes, padding.
inline Bytes xdrString(const std::string& text) {
    Bytes out = words({(unsigned int)text.size()});
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4) out.push_back(0);
    return out;
}

// What `write` puts in one record of a memory stream, record marks removed:
// a record longer than the stream's block comes as several fragments.
inline Bytes encoded(const std::function<bool(QvStream&)>& write) {
    datum data;
    Bytes out;
    {
        QvStream stream(&data, XDR_ENCODE);
        EXPECT_TRUE(write(stream));
        EXPECT_EQ(1, stream.close());
    }
    const unsigned char* at = reinterpret_cast<const unsigned char*>(data.dptr);
    size_t left = data.dsize > 0 ? (size_t)data.dsize : 0;
    while (left >= 4) {
        unsigned int mark = (unsigned int)at[0] << 24 | (unsigned int)at[1] << 16 | (unsigned int)at[2] << 8 | at[3];
        size_t length = mark & 0x7fffffffu;
        EXPECT_LE(length, left - 4) << "a fragment past the end of the record";
        if (length > left - 4) break;
        out.insert(out.end(), at + 4, at + 4 + length);
        at += 4 + length;
        left -= 4 + length;
        if (mark & 0x80000000u) break;
    }
    free(data.dptr);
    return out;
}

// A decoding memory stream over one record holding `payload`.
class DecodeStream {
public:
    explicit DecodeStream(const Bytes& payload) {
        Bytes record = words({0x80000000u | (unsigned int)payload.size()}) + payload;
        data.dptr = static_cast<char*>(malloc(record.size()));
        memcpy(data.dptr, record.data(), record.size());
        data.dsize = (int)record.size();
        stream.reset(new QvStream(&data, XDR_DECODE));
    }
    ~DecodeStream() {
        stream.reset();
        free(data.dptr);
    }
    QvStream& operator*() { return *stream; }
    // True when every byte of the record was read.
    bool atEnd() {
        int more;
        return !stream->route(more);
    }

private:
    datum data;
    std::unique_ptr<QvStream> stream;
};

#endif

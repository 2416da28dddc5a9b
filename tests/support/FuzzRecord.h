// What the object-model fuzz targets share: the fuzzer's bytes (after the
// choice bytes a target reads itself) as one record of a memory stream to
// decode, and the check that whatever was read encodes again. One input at
// a time, on the fuzzer's thread.
#ifndef QV_SDO_FUZZ_FUZZ_RECORD_H
#define QV_SDO_FUZZ_FUZZ_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fwork/QvStream.h"
#include "sdo/Context.h"

// The bytes behind a record mark, as a peer's record arrives. Owns the copy.
class FuzzRecord {
public:
    FuzzRecord(const uint8_t* body, size_t size) {
        record.dsize = (int)(size + 4);
        record.dptr = static_cast<char*>(malloc(record.dsize));
        uint32_t mark = 0x80000000u | (uint32_t)size;
        record.dptr[0] = (char)(mark >> 24);
        record.dptr[1] = (char)(mark >> 16);
        record.dptr[2] = (char)(mark >> 8);
        record.dptr[3] = (char)mark;
        if (size > 0) memcpy(record.dptr + 4, body, size);
    }
    ~FuzzRecord() { free(record.dptr); }
    FuzzRecord(const FuzzRecord&) = delete;
    FuzzRecord& operator=(const FuzzRecord&) = delete;

    datum* data() { return &record; }

private:
    datum record;
};

// What a reader accepted must be writable again: a failure is a fault.
// `fast` writes an object in its compact coding; `like`, when given, is the
// stream it was read from, whose peer version and route word the writing
// takes (codings that test them write what they read).
inline void encodeAgain(Element& value, bool fast = false, const QvStream* like = nullptr) {
    Context* object = fast ? dynamic_cast<Context*>(&value) : nullptr;
    datum out;
    {
        QvStream stream(&out, XDR_ENCODE);
        if (like != nullptr) {
            stream.peerVersion(like->peerVersion());
            stream.routeFlag(like->routeFlag());
        }
        if (!(object != nullptr ? object->routeFastPath(stream) : value.route(stream))) abort();
        stream.close();
    }
    free(out.dptr);
}

#endif

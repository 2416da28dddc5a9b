// The root of the framework's XDR streams: the XDR handle, the record framing
// calls with their traces, the direction and the routines that code the
// plain types. A subclass makes and owns the XDR handle (`stream`); one
// thread codes on a stream at a time.
#ifndef QV_FWORK_NET_STREAM_H
#define QV_FWORK_NET_STREAM_H

#include <arpa/inet.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <cstring>

#include "fwork/DecodeBudget.h"
#include "thread/SynchronizationEvent.h"
#include "util/String.h"

// A counted byte buffer. Its bytes are malloc'd: decoding into a datum frees
// the bytes it held and gives it new ones, routing it in XDR_FREE mode frees
// them and empties it. The holder of the datum owns the bytes.
struct datum {
    char* dptr = nullptr;
    int dsize = 0;
};

class NetStream : public SynchronizationEvent {
public:
    // Longest string or datum a stream accepts from a peer. Bytes are stored
    // as they arrive, so a record that claims more than it carries fails
    // after using no more memory than what was really received.
    enum { MAX_ROUTED_BYTES = 256 * 1024 * 1024 };

    NetStream() : stream(nullptr) {}
    virtual ~NetStream() {}
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    virtual void post_ready() override {}
    // The descriptor the stream runs on; -1 for a plain NetStream.
    virtual int get_fd() const { return -1; }

    // Ends the record being written; with `flush` it is sent at once. Traced
    // under D_STREAM after the call.
    bool_t endofrecord(bool_t flush);
    // Drops what is left of the record being read and moves to the start of
    // the next one. Traced under D_STREAM before the call.
    bool_t skiprecord();

    enum xdr_op op() const { return stream ? stream->x_op : XDR_FREE; }
    void encode() { setOp(XDR_ENCODE); }
    void decode() { setOp(XDR_DECODE); }
    virtual void setOp(enum xdr_op direction);

    // Each codes one value in the stream's direction: 1 on success, 0 on
    // failure. In XDR_FREE mode they release what decoding allocated.
    int route(int& value) { return routeInline(value); }
    int route(unsigned int& value) { return routeInline(value); }
    // The 64-bit types travel as XDR hyper integers (8 bytes).
    int route(long& value);
    int route(unsigned long& value);
    int route(long long& value);
    int route(unsigned long long& value);
    // XDR string: length, bytes, padding to a multiple of 4. Decoding sets
    // `value` only once the whole string is read.
    int route(string& value);
    // The same coding; null encodes as "". Decoding stores a malloc'd text
    // and leaves the old pointer to the caller; XDR_FREE frees it.
    int route(char*& value);
    // XDR variable-length opaque: length, bytes, padding.
    int route(datum& value);
    int route(datum* value) { return value ? route(*value) : 0; }

    // What the counted items a peer sends may make this stream hold.
    DecodeBudget& decodeBudget() { return budget; }

    XDR* stream;  // made and destroyed by the subclass

    // A stretch of memory that words are coded in inline, with no call.
    struct WordWindow {
        char* next = nullptr;
        char* end = nullptr;
    };

protected:
    // Bytes of the record being read, and room in the one being written,
    // that the medium holds in memory (a memory stream's). The medium moves
    // them; on every other medium both stay empty.
    WordWindow reading;
    WordWindow writing;

    // The framing of the subclass's medium: an XDR record stream by default.
    virtual bool_t endRecord(bool_t flush);
    virtual bool_t nextRecord();

private:
    // A word through the window of the stream's direction when it is inside
    // it, else through the XDR handle (routeWord).
    template <class Word>
    int routeInline(Word& value) {
        if (stream != nullptr && stream->x_op == XDR_DECODE && reading.end - reading.next >= 4) {
            uint32_t wire;
            memcpy(&wire, reading.next, 4);
            reading.next += 4;
            value = (Word)ntohl(wire);
            return 1;
        }
        if (stream != nullptr && stream->x_op == XDR_ENCODE && writing.end - writing.next >= 4) {
            uint32_t wire = htonl((uint32_t)value);
            memcpy(writing.next, &wire, 4);
            writing.next += 4;
            return 1;
        }
        return routeWord(value);
    }
    // The word outside the windows, through the XDR handle.
    int routeWord(int& value);
    int routeWord(unsigned int& value);

    // Reads `len` counted bytes and their padding into a malloc'd,
    // NUL-terminated buffer; null past the bounds or when the stream ends.
    char* readCounted(u_int len);

    DecodeBudget budget;
};

#endif

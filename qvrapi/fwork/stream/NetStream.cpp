#include "fwork/NetStream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/Dprintf.h"

namespace {
// Counted bytes are fetched in pieces of this size, and the buffer that
// holds them grows only as the pieces arrive.
const u_int PIECE = 64 * 1024;
// Strings up to this length are read without a buffer on the heap.
const u_int SHORT_TEXT = 256;

// Reads `len` counted bytes and their XDR padding. Returns a malloc'd buffer
// of len + 1 bytes, NUL-terminated, or null when the stream runs out first.
char* readCountedBytes(XDR* xdrs, u_int len) {
    size_t capacity = (len < PIECE ? len : PIECE) + 1;
    char* buf = static_cast<char*>(malloc(capacity));
    if (buf == nullptr) return nullptr;
    size_t have = 0;
    while (have < len) {
        size_t piece = len - have < PIECE ? len - have : PIECE;
        if (have + piece + 1 > capacity) {
            size_t wanted = capacity * 2;
            if (wanted > (size_t)len + 1) wanted = (size_t)len + 1;
            char* bigger = static_cast<char*>(realloc(buf, wanted));
            if (bigger == nullptr) {
                free(buf);
                return nullptr;
            }
            buf = bigger;
            capacity = wanted;
        }
        if (!XDR_GETBYTES(xdrs, buf + have, (u_int)piece)) {
            free(buf);
            return nullptr;
        }
        have += piece;
    }
    u_int pad = (4 - len % 4) % 4;
    char skipped[4];
    if (pad > 0 && !XDR_GETBYTES(xdrs, skipped, pad)) {
        free(buf);
        return nullptr;
    }
    buf[len] = '\0';
    return buf;
}

}  // namespace

char* NetStream::readCounted(u_int len) {
    if (len > (u_int)MAX_ROUTED_BYTES) return nullptr;
    if (!budget.charge(len)) return nullptr;
    return readCountedBytes(stream, len);
}

namespace {

// What xdr_int and xdr_u_int do, with the handle's word calls made here:
// the commonest item costs no call into the XDR library.
template <class Word>
int routeHandleWord(XDR* xdrs, Word& value) {
    if (xdrs == nullptr) return 0;
    long word;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        word = (long)value;
        return XDR_PUTLONG(xdrs, &word) ? 1 : 0;
    case XDR_DECODE:
        if (!XDR_GETLONG(xdrs, &word)) return 0;
        value = (Word)word;
        return 1;
    case XDR_FREE:
        return 1;
    default:
        return 0;
    }
}

// The count, the bytes and the zeros that pad them to four, as xdr_u_int
// and xdr_opaque write them.
int writeCounted(NetStream& stream, const char* bytes, u_int len) {
    if (!stream.route(len)) return 0;
    if (len == 0) return 1;
    XDR* xdrs = stream.stream;
    static const char zeros[4] = {0, 0, 0, 0};
    u_int pad = (4 - len % 4) % 4;
    if (!XDR_PUTBYTES(xdrs, bytes, len)) return 0;
    return pad == 0 || XDR_PUTBYTES(xdrs, zeros, pad) ? 1 : 0;
}

// A 64-bit value as xdr_int64_t and xdr_uint64_t code it: the high word,
// then the low one, each as the stream's own word (inline on memory).
template <class Wide>
int routeHyper(NetStream& stream, Wide& value) {
    if (stream.stream == nullptr) return 0;
    switch (stream.op()) {
    case XDR_ENCODE: {
        unsigned long long bits = (unsigned long long)value;
        u_int high = (u_int)(bits >> 32);
        u_int low = (u_int)bits;
        return stream.route(high) && stream.route(low);
    }
    case XDR_DECODE: {
        u_int high, low;
        if (!stream.route(high) || !stream.route(low)) return 0;
        value = (Wide)(((unsigned long long)high << 32) | low);
        return 1;
    }
    case XDR_FREE:
        return 1;
    default:
        return 0;
    }
}
}  // namespace

bool_t NetStream::endofrecord(bool_t flush) {
    bool_t rc = stream ? endRecord(flush) : FALSE;
    dprintfx(D_STREAM, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    return rc;
}

bool_t NetStream::skiprecord() {
    dprintfx(D_STREAM, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    return stream ? nextRecord() : FALSE;
}

bool_t NetStream::endRecord(bool_t flush) { return xdrrec_endofrecord(stream, flush); }

bool_t NetStream::nextRecord() { return xdrrec_skiprecord(stream); }

void NetStream::setOp(enum xdr_op direction) {
    if (stream) stream->x_op = direction;
}


int NetStream::routeWord(int& value) { return routeHandleWord(stream, value); }

int NetStream::routeWord(unsigned int& value) { return routeHandleWord(stream, value); }

int NetStream::route(long& value) { return routeHyper(*this, value); }

int NetStream::route(unsigned long& value) { return routeHyper(*this, value); }

int NetStream::route(long long& value) { return routeHyper(*this, value); }

int NetStream::route(unsigned long long& value) { return routeHyper(*this, value); }

int NetStream::route(string& value) {
    if (stream == nullptr) return 0;
    switch (stream->x_op) {
    case XDR_ENCODE:
        return writeCounted(*this, value.c_str(), (u_int)value.length());
    case XDR_DECODE: {
        u_int len;
        if (!route(len)) return 0;
        if (len <= SHORT_TEXT) {
            u_int padded = (len + 3) & ~3u;
            if (!budget.charge(len)) return 0;
            // Held in memory (a memory stream's record): taken from there.
            if (reading.end - reading.next >= (ptrdiff_t)padded) {
                value = string(reading.next, (int)len);
                reading.next += padded;
                return 1;
            }
            // The usual name or path: read on the stack, one copy.
            char text[SHORT_TEXT + 4];
            if (!XDR_GETBYTES(stream, text, padded)) return 0;
            value = string(text, (int)len);
            return 1;
        }
        char* text = readCounted(len);
        if (text == nullptr) return 0;
        value = string(text, (int)len);
        free(text);
        return 1;
    }
    default:
        return 1;
    }
}

int NetStream::route(char*& value) {
    if (stream == nullptr) return 0;
    switch (stream->x_op) {
    case XDR_ENCODE: {
        const char* text = value ? value : "";
        size_t len = 0;
        while (text[len] != '\0') len++;
        return writeCounted(*this, text, (u_int)len);
    }
    case XDR_DECODE: {
        u_int len;
        if (!xdr_u_int(stream, &len)) return 0;
        char* text = readCounted(len);
        if (text == nullptr) return 0;
        value = text;
        return 1;
    }
    default:
        free(value);
        value = nullptr;
        return 1;
    }
}

int NetStream::route(datum& value) {
    if (stream == nullptr) return 0;
    switch (stream->x_op) {
    case XDR_ENCODE:
        if (value.dsize < 0 || (value.dsize > 0 && value.dptr == nullptr)) return 0;
        return writeCounted(*this, value.dptr, (u_int)value.dsize);
    case XDR_DECODE: {
        u_int len;
        if (!xdr_u_int(stream, &len)) return 0;
        char* bytes = readCounted(len);
        if (bytes == nullptr) return 0;
        free(value.dptr);
        value.dptr = bytes;
        value.dsize = (int)len;
        return 1;
    }
    default:
        free(value.dptr);
        value.dptr = nullptr;
        value.dsize = 0;
        return 1;
    }
}

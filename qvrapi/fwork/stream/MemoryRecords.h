// The XDR handle of a memory stream: RFC 5531 record marking straight into
// and out of memory, cut into fragments exactly where an XDR record stream
// with a send buffer of BLOCK bytes cuts them (libtirpc's xdrrec), so the
// bytes are the same, without that stream's zeroed buffers and copies. The
// reader follows xdrrec's rules as well: a zero fragment mark fails, a read
// past the last fragment of a record fails, skipRecord moves past the rest
// of the record. Private to the stream code.
#ifndef QV_STREAM_MEMORY_RECORDS_H
#define QV_STREAM_MEMORY_RECORDS_H

#include <arpa/inet.h>
#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fwork/NetStream.h"

class MemoryRecords {
public:
    // The send buffer whose cuts the records follow.
    enum { BLOCK = 8192 };

    // Reads come from `input` as it is at each read (null: none). The
    // windows are the stream's (NetStream::reading and writing): this
    // object keeps them on the fragment being read and the send buffer.
    MemoryRecords(const datum* input, NetStream::WordWindow& reading, NetStream::WordWindow& writing);
    ~MemoryRecords();
    MemoryRecords(const MemoryRecords&) = delete;
    MemoryRecords& operator=(const MemoryRecords&) = delete;

    // Points `xdrs` at this object, in `direction`, at a record boundary.
    void attach(XDR* xdrs, enum xdr_op direction);

    // Ends the record being written (xdrrec_endofrecord).
    bool endRecord(bool flush);
    // Moves past what is left of the record being read (xdrrec_skiprecord).
    bool skipRecord();
    // Whatever is left to read is given up: every later read fails.
    void dropInput();
    // The input datum was given other bytes (the stream's own close): reads
    // go on at the same offset in them.
    void inputReplaced();

    // The bytes of the records ended with a flush since the last call, and
    // their count; the caller frees them. The buffer starts afresh.
    char* takeFlushed(size_t& length);

    // The codings, for the handle's operations; a word inside the windows
    // takes the inline path.
    bool putWord(int32_t word) {
        if (writing.end - writing.next < MARK) return putWordAcross(word);
        uint32_t wire = htonl((uint32_t)word);
        memcpy(writing.next, &wire, MARK);
        writing.next += MARK;
        return true;
    }
    bool getWord(int32_t& word) {
        if (reading.end - reading.next < MARK) return getWordAcross(word);
        uint32_t wire;
        memcpy(&wire, reading.next, MARK);
        reading.next += MARK;
        word = (int32_t)ntohl(wire);
        return true;
    }
    bool putBytes(const char* bytes, size_t length) {
        // Short of the send buffer's end: no fragment is cut.
        if ((size_t)(writing.end - writing.next) <= length) return putBytesAcross(bytes, length);
        memcpy(writing.next, bytes, length);
        writing.next += length;
        return true;
    }
    bool getBytes(char* bytes, size_t length);
    // Bytes read, or written with the marks, so far.
    u_int position(enum xdr_op direction) const;

private:
    enum { MARK = 4 };
    bool putWordAcross(int32_t word);
    bool putBytesAcross(const char* bytes, size_t length);
    bool getWordAcross(int32_t& word);
    // Room for `more` bytes after outLen.
    bool reserve(size_t more);
    // Closes the open fragment (marked last when `last`) and opens the next.
    bool flushFragment(bool last);
    bool readFragmentMark();
    bool take(char* bytes, size_t length);

    // Output: the send buffer that xdrrec would hold is the tail of `out`
    // from `window`; the open fragment's mark is at `mark`. What is written
    // ends at outLen once synced with the writing window, which runs to
    // putLimit, the lower of the send buffer's end and outCap.
    char* out = nullptr;
    size_t outLen = 4;  // the first fragment's mark, reserved
    size_t outCap = 0;
    size_t window = 0;
    size_t mark = 0;
    bool fragmentSent = false;
    size_t putLimit = 0;
    NetStream::WordWindow& writing;
    void syncOutput();
    void openOutput();
    struct OutputSync;

    // Input: xdrrec's state for the fragment being read. The reading window
    // is the rest of that fragment that the input holds, from windowStart;
    // the state counts what was read in it once synced. Every read but the
    // inline one syncs first and opens the window again after.
    const datum* input;
    size_t inOffset = 0;
    size_t fragmentLeft = 0;
    bool lastFragment = false;
    const char* windowStart = nullptr;
    NetStream::WordWindow& reading;
    void syncInput();
    void openWindow();
    struct InputSync;
};

#endif

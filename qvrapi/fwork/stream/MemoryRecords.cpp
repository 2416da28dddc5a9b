/*
 * Encodes and decodes XDR items in memory as marked record fragments. A handle's operations reach
 * the object through x_private; items that fit go straight through the windows shared with the
 * stream, and the rest takes the slower paths, which grow the buffer, cut fragments or read marks.
 * Those paths first fold the window pointers into the offsets and reopen the windows as they
 * leave, so the offsets are current only in between. Finished output leaves through takeFlushed.
 */
#include "MemoryRecords.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>


namespace {

// The top bit of a mark flags the record's last fragment and the low 31 bits count its bytes,
// without the mark: 0x8000000c is a last fragment of 12 bytes.
const uint32_t LAST_FRAGMENT = 0x80000000u;
const datum NO_INPUT;
// Room for a small record without a second allocation; the buffer doubles.
const size_t FIRST_CAPACITY = 2048;

MemoryRecords* self(XDR* xdrs) { return static_cast<MemoryRecords*>(xdrs->x_private); }

bool_t getLong(XDR* xdrs, long* value) {
    int32_t word;
    if (!self(xdrs)->getWord(word)) return FALSE;
    *value = word;
    return TRUE;
}

bool_t putLong(XDR* xdrs, const long* value) { return self(xdrs)->putWord((int32_t)*value); }

bool_t getBytes(XDR* xdrs, char* bytes, u_int length) {
    return self(xdrs)->getBytes(bytes, length);
}

bool_t putBytes(XDR* xdrs, const char* bytes, u_int length) {
    return self(xdrs)->putBytes(bytes, length);
}

u_int getPosition(XDR* xdrs) { return self(xdrs)->position(xdrs->x_op); }

bool_t setPosition(XDR*, u_int) { return FALSE; }

// The codings fall back to the calls above when there is no inline buffer.
int32_t* noInline(XDR*, u_int) { return nullptr; }

// The handle does not own the object: the send buffer is freed by ~MemoryRecords or by whoever
// called takeFlushed.
void destroy(XDR*) {}

bool_t control(XDR*, int, void*) { return FALSE; }

// The operations' struct is declared inside XDR's.
typedef std::remove_const<std::remove_pointer<decltype(XDR::x_ops)>::type>::type XdrOps;
// The initializers are positional, so their order must stay that of the XDR operations' struct.
const XdrOps memoryOps = {getLong, putLong, getBytes, putBytes, getPosition,
                                  setPosition, noInline, destroy, control};

void storeMark(char* at, uint32_t value) {
    uint32_t wire = htonl(value);
    memcpy(at, &wire, sizeof(wire));
}

}  // namespace

MemoryRecords::MemoryRecords(const datum* input, NetStream::WordWindow& reading,
                             NetStream::WordWindow& writing)
    : writing(writing), input(input != nullptr ? input : &NO_INPUT), reading(reading) {
    this->reading = NetStream::WordWindow();
    this->writing = NetStream::WordWindow();
}

MemoryRecords::~MemoryRecords() {
    free(out);
    // The windows belong to the stream, so they are cleared here rather than left pointing into
    // the freed buffer.
    reading = writing = NetStream::WordWindow();
}

void MemoryRecords::syncOutput() {
    if (out != nullptr) outLen = (size_t)(writing.next - out);
}

void MemoryRecords::openOutput() {
    writing.next = out != nullptr ? out + outLen : nullptr;
    writing.end = out != nullptr ? out + putLimit : nullptr;
}

// Around every write but the inline one.
struct MemoryRecords::OutputSync {
    explicit OutputSync(MemoryRecords& records) : records(records) { records.syncOutput(); }
    ~OutputSync() { records.openOutput(); }
    MemoryRecords& records;
};

void MemoryRecords::attach(XDR* xdrs, enum xdr_op direction) {
    memset(xdrs, 0, sizeof(*xdrs));
    xdrs->x_ops = &memoryOps;
    xdrs->x_private = this;
    xdrs->x_op = direction;
}

// Needs outLen synced, and may move the buffer, which leaves the writing window stale until
// openOutput. When it fails, the old buffer and its contents are kept.
bool MemoryRecords::reserve(size_t more) {
    size_t needed = outLen + more;
    if (needed > (size_t)0x7fffffff) return false;  // a datum counts in int
    if (out != nullptr && needed <= outCap) return true;
    size_t capacity = outCap ? outCap * 2 : FIRST_CAPACITY;
    while (capacity < needed) capacity *= 2;
    char* bigger = static_cast<char*>(realloc(out, capacity));
    if (bigger == nullptr) return false;
    out = bigger;
    outCap = capacity;
    // With window 0 and outCap 2048 the inline writes stop at 2048 and come back here to grow;
    // once outCap reaches 8192 they stop at the block's end, where a fragment is cut.
    putLimit = window + BLOCK < outCap ? window + BLOCK : outCap;
    return true;
}

bool MemoryRecords::flushFragment(bool last) {
    if (!reserve(MARK)) return false;
    // The length is known only now, so the reserved mark is filled in afterwards. A first fragment
    // that fills the block has outLen 8192 and mark 0, which gives 8188.
    storeMark(out + mark, (uint32_t)(outLen - mark - MARK) | (last ? LAST_FRAGMENT : 0));
    window = mark = outLen;
    outLen += MARK;
    putLimit = window + BLOCK < outCap ? window + BLOCK : outCap;
    return true;
}

bool MemoryRecords::putWordAcross(int32_t word) {
    OutputSync sync(*this);
    // A word is not split between fragments when written: one that would cross the block's end
    // starts the next fragment, while one that ends exactly there stays and cuts nothing yet.
    if (outLen + MARK > window + BLOCK) {
        fragmentSent = true;
        if (!flushFragment(false)) return false;
    }
    if (!reserve(MARK)) return false;
    uint32_t wire = htonl((uint32_t)word);
    memcpy(out + outLen, &wire, MARK);
    outLen += MARK;
    return true;
}

bool MemoryRecords::putBytesAcross(const char* bytes, size_t length) {
    OutputSync sync(*this);
    while (length > 0) {
        // This is 0 when a word has just filled the block; the first pass then copies nothing and
        // only cuts the fragment.
        size_t room = window + BLOCK - outLen;
        size_t piece = length < room ? length : room;
        if (!reserve(piece)) return false;
        memcpy(out + outLen, bytes, piece);
        outLen += piece;
        bytes += piece;
        length -= piece;
        if (outLen == window + BLOCK) {
            fragmentSent = true;
            if (!flushFragment(false)) return false;
        }
    }
    return true;
}

bool MemoryRecords::endRecord(bool flush) {
    OutputSync sync(*this);
    // A record that already had a fragment cut is always flushed, as is one that leaves no room
    // for another mark and at least one byte after it.
    if (flush || fragmentSent || outLen + MARK >= window + BLOCK) {
        fragmentSent = false;
        return flushFragment(true);
    }
    // The next record's fragment opens inside the same send buffer.
    if (!reserve(MARK)) return false;
    // A first record of 12 bytes ends at outLen 16: its mark becomes 0x8000000c, and the next mark
    // is reserved at 16. The window stays, so takeFlushed does not hand this record over yet.
    storeMark(out + mark, (uint32_t)(outLen - mark - MARK) | LAST_FRAGMENT);
    mark = outLen;
    outLen += MARK;
    return true;
}

char* MemoryRecords::takeFlushed(size_t& length) {
    // Only what a flush sent is handed over; the open fragment stays. Right
    // after a flush that is its reserved mark alone, which needs no buffer.
    OutputSync sync(*this);
    // Everything before the window has been flushed, including fragments cut in the middle of a
    // record that is still open.
    length = window;
    if (window == 0) return nullptr;
    char* flushed = out;
    size_t open = outLen - window;
    size_t openMark = mark - window;
    out = nullptr;
    outCap = putLimit = 0;
    outLen = MARK;
    window = mark = 0;
    // outLen is MARK at this point, so reserving open - MARK makes room for exactly the open
    // bytes. They may hold whole unflushed records, which is why the mark's offset is carried over
    // too.
    if (open > MARK && reserve(open - MARK)) {
        memcpy(out, flushed + length, open);
        outLen = open;
        mark = openMark;
    }
    return flushed;
}

void MemoryRecords::syncInput() {
    size_t used = (size_t)(reading.next - windowStart);
    inOffset += used;
    fragmentLeft -= used;
    // Moving the start along makes a second sync add nothing.
    windowStart = reading.next;
}

void MemoryRecords::openWindow() {
    size_t size = input->dptr != nullptr && input->dsize > 0 ? (size_t)input->dsize : 0;
    if (inOffset >= size) {
        windowStart = reading.next = reading.end = nullptr;
        return;
    }
    // A fragment may claim more than the input holds; the window stops at the lower of the two,
    // and a read beyond it ends in take, which fails.
    size_t held = size - inOffset < fragmentLeft ? size - inOffset : fragmentLeft;
    reading.next = input->dptr + inOffset;
    reading.end = reading.next + held;
    windowStart = reading.next;
}

// Around every read but the inline one.
struct MemoryRecords::InputSync {
    explicit InputSync(MemoryRecords& records) : records(records) { records.syncInput(); }
    ~InputSync() { records.openWindow(); }
    MemoryRecords& records;
};

// The sync only subtracts the old pointers, without reading through them; the window then opens at
// the same offset in the new bytes.
void MemoryRecords::inputReplaced() { InputSync sync(*this); }

bool MemoryRecords::take(char* bytes, size_t length) {
    size_t size = input->dptr != nullptr && input->dsize > 0 ? (size_t)input->dsize : 0;
    // Compared by subtraction, after ruling out an offset beyond a shrunken input, so that nothing
    // wraps.
    if (inOffset > size || size - inOffset < length) {
        inOffset = size;  // as a record stream whose source ran dry
        return false;
    }
    memcpy(bytes, input->dptr + inOffset, length);
    inOffset += length;
    return true;
}

bool MemoryRecords::readFragmentMark() {
    char bytes[MARK];
    if (!take(bytes, MARK)) return false;
    uint32_t wire;
    memcpy(&wire, bytes, MARK);
    uint32_t header = ntohl(wire);
    lastFragment = (header & LAST_FRAGMENT) != 0;
    if (header == 0) return false;  // the one mark known to be wrong
    fragmentLeft = header & ~LAST_FRAGMENT;
    return true;
}

bool MemoryRecords::getBytes(char* bytes, size_t length) {
    if (length == 0) return true;
    if ((size_t)(reading.end - reading.next) >= length) {
        memcpy(bytes, reading.next, length);
        reading.next += length;
        return true;
    }
    InputSync sync(*this);
    while (length > 0) {
        if (fragmentLeft == 0) {
            // The end of a record stops reads until skipRecord clears lastFragment. A failure here
            // may leave part of the bytes already copied and consumed.
            if (lastFragment || !readFragmentMark()) return false;
            continue;
        }
        size_t piece = length < fragmentLeft ? length : fragmentLeft;
        if (!take(bytes, piece)) return false;
        bytes += piece;
        fragmentLeft -= piece;
        length -= piece;
    }
    return true;
}

bool MemoryRecords::getWordAcross(int32_t& word) {
    uint32_t wire;
    // Goes through getBytes because a word read may be spread over two fragments, with a mark
    // between its bytes.
    if (!getBytes(reinterpret_cast<char*>(&wire), MARK)) return false;
    word = (int32_t)ntohl(wire);
    return true;
}

bool MemoryRecords::skipRecord() {
    InputSync sync(*this);
    // Called at a record's start, before its mark is read, this passes over that whole record.
    while (fragmentLeft > 0 || !lastFragment) {
        size_t size = input->dptr != nullptr && input->dsize > 0 ? (size_t)input->dsize : 0;
        if (inOffset > size || size - inOffset < fragmentLeft) {
            inOffset = size;
            return false;
        }
        inOffset += fragmentLeft;
        fragmentLeft = 0;
        if (!lastFragment && !readFragmentMark()) return false;
    }
    // Lets the next read take the following record's mark.
    lastFragment = false;
    return true;
}

void MemoryRecords::dropInput() {
    InputSync sync(*this);
    // The offset matters as well as the flag: a later skipRecord succeeds and clears lastFragment,
    // and the next mark read then fails for want of input.
    inOffset = input->dsize > 0 ? (size_t)input->dsize : 0;
    fragmentLeft = 0;
    lastFragment = true;
}

u_int MemoryRecords::position(enum xdr_op direction) const {
    // Adds what inline reads took since the last sync. Before a buffer exists, the writing
    // position is outLen, which already counts the reserved mark.
    if (direction == XDR_DECODE) return (u_int)(inOffset + (size_t)(reading.next - windowStart));
    return (u_int)(out != nullptr ? (size_t)(writing.next - out) : outLen);
}

#include "StreamMedium.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "MemoryRecords.h"
#include "fwork/FileDesc.h"

namespace {

// Largest datagram a stream sends or accepts (UDP's own limit is a little
// lower; a larger record fails when it is sent).
const u_int DATAGRAM_MAX = 65536;

class FdRecordMedium : public StreamMedium {
public:
    FdRecordMedium(Kind kind, FileDesc* fd) : StreamMedium(kind), fd(fd) {}

    // xdrrec takes 0 from a read for "more later" and would spin, so the end
    // of the input is reported as a failure, as an error is.
    static int readit(void* self, void* buf, int len) {
        FdRecordMedium* medium = static_cast<FdRecordMedium*>(self);
        FileDesc* fd = medium->fd;
        if (fd == nullptr || len <= 0) return -1;
        ssize_t n = fd->read(buf, (size_t)len);
        if (n <= 0) return -1;
        medium->marks.pass(static_cast<const unsigned char*>(buf), (size_t)n);
        return (int)n;
    }

    bool_t nextRecord(XDR* xdrs) override {
        bool_t ok = xdrrec_skiprecord(xdrs);
        if (ok) marks.recordSkipped();
        return ok;
    }
    bool inputBuffered() const override { return marks.beyondConsumed(); }
    static int writeit(void* self, void* buf, int len) {
        FileDesc* fd = static_cast<FdRecordMedium*>(self)->fd;
        if (fd == nullptr || len < 0) return -1;
        return fd->write(buf, (size_t)len) == (ssize_t)len ? len : -1;
    }

private:
    // Follows the record marks of what was read, so that the bytes read
    // past the last record skipped are known: xdrrec keeps them in its
    // buffer, where no poll of the descriptor sees them.
    class RecordMarks {
    public:
        void pass(const unsigned char* bytes, size_t n) {
            for (size_t i = 0; i < n;) {
                if (mark_bytes < 4) {
                    mark = mark << 8 | bytes[i++];
                    read_total++;
                    if (++mark_bytes < 4) continue;
                    left = mark & 0x7fffffffu;
                    last = (mark & 0x80000000u) != 0;
                    if (left == 0) fragmentDone();
                    continue;
                }
                size_t take = n - i < left ? n - i : (size_t)left;
                i += take;
                read_total += take;
                left -= take;
                if (left == 0) fragmentDone();
            }
        }
        void recordSkipped() {
            if (ends.empty()) return;
            consumed = ends.front();
            ends.pop_front();
        }
        bool beyondConsumed() const { return read_total > consumed; }

    private:
        void fragmentDone() {
            if (last) ends.push_back(read_total);
            mark_bytes = 0;
            mark = 0;
        }
        unsigned long long read_total = 0;
        unsigned long long consumed = 0;  // the end of the last record skipped
        std::deque<unsigned long long> ends;  // ends of records read, not yet skipped
        int mark_bytes = 0;
        unsigned mark = 0;
        unsigned long long left = 0;
        bool last = false;
    };

    FileDesc* fd;
    RecordMarks marks;
};

class MemoryMedium : public StreamMedium {
public:
    MemoryMedium(NetRecordStream& owner, datum* data)
        : StreamMedium(MEMORY_MEDIUM), data(data), records(data, readingOf(owner), writingOf(owner)) {}

    void create(XDR* xdrs, enum xdr_op direction) {
        records.attach(xdrs, direction);
        madeForDecoding = direction == XDR_DECODE;
    }

    // A stream made for decoding that turns to encoding gives up the input
    // it had not read.
    void setOp(XDR* xdrs, enum xdr_op direction) override {
        if (direction == XDR_ENCODE && madeForDecoding) {
            records.dropInput();
            madeForDecoding = false;
        }
        xdrs->x_op = direction;
    }

    bool_t endRecord(XDR*, bool_t flush) override { return records.endRecord(flush) ? TRUE : FALSE; }
    bool_t nextRecord(XDR*) override { return records.skipRecord() ? TRUE : FALSE; }

    int close(XDR* xdrs) override {
        if (data == nullptr || xdrs->x_op != XDR_ENCODE) return 0;
        if (!records.endRecord(true)) return 0;
        size_t length;
        char* bytes = records.takeFlushed(length);
        free(data->dptr);
        data->dptr = bytes;
        data->dsize = (int)length;
        records.inputReplaced();
        return 1;
    }

private:
    datum* data;
    MemoryRecords records;
    bool madeForDecoding = false;
};

// One datagram per record, coded in memory. The handle sits on the output
// buffer while encoding and on the datagram read last while decoding; each
// buffer keeps its position across direction changes.
class DatagramMedium : public StreamMedium {
public:
    DatagramMedium(NetRecordStream& owner, FileDesc* fd)
        : StreamMedium(DATAGRAM_MEDIUM), owner(owner), fd(fd),
          out(static_cast<char*>(malloc(DATAGRAM_MAX))),
          in(static_cast<char*>(malloc(DATAGRAM_MAX))) {}
    ~DatagramMedium() override {
        free(out);
        free(in);
    }

    bool usable() const { return out != nullptr && in != nullptr; }

    void attach(XDR* xdrs, enum xdr_op direction) {
        if (direction == XDR_DECODE) {
            xdrmem_create(xdrs, in, inLen, XDR_DECODE);
            xdr_setpos(xdrs, inPos);
        } else {
            xdrmem_create(xdrs, out, DATAGRAM_MAX, XDR_ENCODE);
            xdr_setpos(xdrs, outPos);
        }
        on = direction == XDR_DECODE ? XDR_DECODE : XDR_ENCODE;
        xdrs->x_op = direction;
    }

    void setOp(XDR* xdrs, enum xdr_op direction) override {
        if (direction == XDR_FREE || direction == on) {
            xdrs->x_op = direction;
            return;
        }
        if (on == XDR_ENCODE)
            outPos = xdr_getpos(xdrs);
        else
            inPos = xdr_getpos(xdrs);
        attach(xdrs, direction);
    }

    bool_t endRecord(XDR* xdrs, bool_t) override {
        u_int len = on == XDR_ENCODE ? xdr_getpos(xdrs) : outPos;
        socklen_t peerLength = *peerLengthOf(owner);
        const struct sockaddr* to =
            peerLength ? reinterpret_cast<const struct sockaddr*>(peerOf(owner)) : nullptr;
        ssize_t sent = fd ? fd->sendto(out, len, 0, to, peerLength) : -1;
        outPos = 0;
        if (on == XDR_ENCODE) attach(xdrs, xdrs->x_op);
        return sent == (ssize_t)len;
    }

    bool_t nextRecord(XDR* xdrs) override {
        struct sockaddr_storage from;
        socklen_t fromLength = sizeof(from);
        // MSG_TRUNC makes the call report a datagram's real size, so one
        // that did not fit is refused rather than read cut short.
        ssize_t n = fd ? fd->recvfrom(in, DATAGRAM_MAX, MSG_TRUNC,
                                      reinterpret_cast<struct sockaddr*>(&from), &fromLength)
                       : -1;
        bool ok = n >= 0 && n <= (ssize_t)DATAGRAM_MAX;
        inLen = ok ? (u_int)n : 0;
        inPos = 0;
        // An unnamed sender (a socket pair) has no address to answer to.
        if (ok && fromLength > sizeof(sa_family_t)) {
            memcpy(peerOf(owner), &from, fromLength);
            *peerLengthOf(owner) = fromLength;
        }
        if (on == XDR_DECODE) attach(xdrs, xdrs->x_op == XDR_FREE ? XDR_FREE : XDR_DECODE);
        return ok ? TRUE : FALSE;
    }

private:
    NetRecordStream& owner;
    FileDesc* fd;
    char* out;
    char* in;
    u_int outPos = 0;
    u_int inLen = 0;
    u_int inPos = 0;
    enum xdr_op on = XDR_ENCODE;
};

int environmentBlockSize(const char* name) { return NetRecordStream::blockSize(getenv(name)); }

}  // namespace

StreamMedium* StreamMedium::forFileDesc(NetRecordStream& owner, FileDesc* fd,
                                        enum xdr_op direction) {
    XDR* xdrs = handleOf(owner);
    if (fd != nullptr && fd->getSocketType() == SOCK_DGRAM) {
        DatagramMedium* medium = new DatagramMedium(owner, fd);
        if (medium->usable()) {
            medium->attach(xdrs, direction);
            owner.stream = xdrs;
        }
        return medium;
    }
    Kind kind = fd == nullptr || fd->isSocket() ? SOCKET_MEDIUM : FILE_MEDIUM;
    FdRecordMedium* medium = new FdRecordMedium(kind, fd);
    xdrrec_create(xdrs, (u_int)environmentBlockSize("QV_XDR_SEND_BLOCKSIZE"),
                  (u_int)environmentBlockSize("QV_XDR_RECV_BLOCKSIZE"), medium,
                  FdRecordMedium::readit, FdRecordMedium::writeit);
    if (xdrs->x_ops != nullptr) {
        xdrs->x_op = direction;
        // A new record stream counts as inside a finished record until it is
        // skipped once; this reads nothing.
        xdrrec_skiprecord(xdrs);
        owner.stream = xdrs;
    }
    return medium;
}

StreamMedium* StreamMedium::forDatum(NetRecordStream& owner, datum* data,
                                     enum xdr_op direction) {
    XDR* xdrs = handleOf(owner);
    MemoryMedium* medium = new MemoryMedium(owner, data);
    medium->create(xdrs, direction);
    owner.stream = xdrs;
    return medium;
}

// The media under a NetRecordStream: what fills and drains its XDR handle,
// and how a record is ended and the next one reached. Private to the
// stream code; the NetRecordStream owns its medium.
#ifndef QV_STREAM_STREAM_MEDIUM_H
#define QV_STREAM_STREAM_MEDIUM_H

#include <rpc/xdr.h>

#include "fwork/NetRecordStream.h"

class FileDesc;

class StreamMedium {
public:
    enum Kind { FILE_MEDIUM, SOCKET_MEDIUM, MEMORY_MEDIUM, DATAGRAM_MEDIUM };

    explicit StreamMedium(Kind kind) : kind(kind) {}
    virtual ~StreamMedium() {}
    StreamMedium(const StreamMedium&) = delete;
    StreamMedium& operator=(const StreamMedium&) = delete;

    // The medium for a descriptor (null: an unconnected socket stream) and
    // for a datum. Each sets up `owner.handle` in `direction`; a medium that
    // could not be made leaves `owner.stream` null.
    static StreamMedium* forFileDesc(NetRecordStream& owner, FileDesc* fd, enum xdr_op direction);
    static StreamMedium* forDatum(NetRecordStream& owner, datum* data, enum xdr_op direction);

    virtual void setOp(XDR* xdrs, enum xdr_op direction) { xdrs->x_op = direction; }
    virtual bool_t endRecord(XDR* xdrs, bool_t flush) { return xdrrec_endofrecord(xdrs, flush); }
    virtual bool_t nextRecord(XDR* xdrs) { return xdrrec_skiprecord(xdrs); }
    virtual int close(XDR*) { return 0; }
    // Bytes of a later record have been read into the handle's buffer: the
    // descriptor may show nothing to read while a record waits.
    virtual bool inputBuffered() const { return false; }

    const Kind kind;

protected:
    static XDR* handleOf(NetRecordStream& owner) { return &owner.handle; }
    static NetStream::WordWindow& readingOf(NetRecordStream& owner) { return owner.reading; }
    static NetStream::WordWindow& writingOf(NetRecordStream& owner) { return owner.writing; }
    static struct sockaddr_storage* peerOf(NetRecordStream& owner) { return &owner.peer_address; }
    static socklen_t* peerLengthOf(NetRecordStream& owner) { return &owner.peer_length; }
};

#endif

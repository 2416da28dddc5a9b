// The stream every object coding of the system is written against: a
// NetRecordStream with the codings of 32-bit times and of vectors. Made per
// connection, file or buffer by its user, who deletes it (before the
// FileDesc or datum under it).
#ifndef QV_FWORK_QV_STREAM_H
#define QV_FWORK_QV_STREAM_H

#include "fwork/NetRecordStream.h"

class Element;
class GenericVector;

// A 64-bit value cut to 32 bits: values beyond the int range become the
// nearest int (INT_MAX or INT_MIN), not a wrapped value of the other sign.
int i64toi32(long long value);

class QvStream : public NetRecordStream {
public:
    QvStream(FileDesc* fd, enum xdr_op direction) : NetRecordStream(fd, direction) {}
    QvStream(datum* data, enum xdr_op direction) : NetRecordStream(data, direction) {}
    virtual ~QvStream() {}

    using NetStream::route;
    // A vector codes itself (GenericVector::route).
    int route(GenericVector& vector);
    // An element in the object model's coding (Element::route). Encoding
    // only: decoding needs the object to read into or make, which is
    // Element::route_decode's; on any other direction it fails (0).
    int route(Element* const& element);

    // A 64-bit value (a time, say) as one 32-bit XDR int: narrowed with
    // i64toi32 when encoding, sign-extended when decoding. XDR_FREE: 1.
    int route32(long& value);

    unsigned int idle_state = 0;
};

#endif

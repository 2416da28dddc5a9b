// The framework header that opens the first record of every transaction:
// the route word, then the sender's protocol version, the sender's host name
// (for logs only: the sending machine is found from the connection's source
// address) and a credential field (empty until the authentication layer
// fills it). The body follows in the same record; replies and later records
// of the conversation carry no header. A plain value; the layout is in
// docs/record-framing.md ("Transaction header").
#ifndef QV_FWORK_TRANSACTION_HEADER_H
#define QV_FWORK_TRANSACTION_HEADER_H

#include <vector>

#include "fwork/NetRecordStream.h"
#include "util/String.h"

class Machine;
class QvStream;

class TransactionHeader {
public:
    // Bounds on what a peer may send: a longer host name or credential is
    // refused before anything of its size is allocated.
    enum { MAX_HOST_NAME = 255, MAX_CREDENTIAL = 16384 };
    // decode results
    enum { HEADER_BAD = -1, HEADER_FAILED = 0, HEADER_OK = 1 };

    TransactionHeader() {}
    TransactionHeader(int route, const char* sender)
        : route_word(route), host_name(sender) {}

    int route_word = 0;                   // origin << 28 | destination << 24 | code
    int version = QV_PROTOCOL_VERSION;    // the sender's protocol version
    string host_name;                     // the sender's own name, for logs
    std::vector<unsigned char> credential;  // empty: SEC_NOT_SET

    // Writes the header on the stream (switched to encoding) and sets the
    // stream's route word; the body follows, and the caller ends the record.
    // 1 on success, 0 when a write failed or the host name or credential is
    // over its bound.
    int encode(QvStream& stream) const;
    // Reads a header from the start of a record (the stream is switched to
    // decoding) and, on success, sets the stream's route word to the one
    // received. HEADER_OK; HEADER_FAILED when the stream failed or ended
    // (connection closed, record cut short); HEADER_BAD for a header no
    // sender of ours writes (a length over its bound, a negative version).
    int decode(QvStream& stream);

    // Code 0: the end of transmission; the receiver closes the connection.
    bool isEndOfTransmission() const;
    // Stores the received version as `machine`'s last known version.
    void recordSender(Machine* machine) const;
};

#endif

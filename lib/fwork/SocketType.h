// The kind of socket an outbound transaction or a machine queue uses. A plain
// value type shared by the transactions and the queues.
#ifndef QV_FWORK_SOCKET_TYPE_H
#define QV_FWORK_SOCKET_TYPE_H

enum SocketType {
    SockStream = 1,  // a connected stream (TCP or Unix), one record stream
    SockDgram = 2,   // one datagram per transaction
};

#endif

// Test helpers: connected descriptor pairs, and a pair of record streams over
// a socket pair. The caller owns what it is handed; a StreamPair owns its
// descriptors and streams and closes them when it goes.
#ifndef QV_TESTS_SUPPORT_STREAM_PAIR_H
#define QV_TESTS_SUPPORT_STREAM_PAIR_H

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"

// Two connected descriptors; `type` SOCK_STREAM or SOCK_DGRAM.
inline void socketPair(int type, std::unique_ptr<FileDesc>& a, std::unique_ptr<FileDesc>& b) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds));
    a.reset(new FileDesc(fds[0]));
    b.reset(new FileDesc(fds[1]));
}

inline void pipePair(std::unique_ptr<FileDesc>& readEnd, std::unique_ptr<FileDesc>& writeEnd) {
    FileDesc* ends[2];
    ASSERT_EQ(0, FileDesc::pipe(ends));
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
}

// Two record streams over a connected socket pair: `client` starts encoding,
// `server` decoding. Small records fit the socket buffers, so one thread
// can play both ends in turn. The streams go before their descriptors.
struct StreamPair {
    StreamPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
        clientFd.reset(new FileDesc(fds[0]));
        serverFd.reset(new FileDesc(fds[1]));
        client.reset(new QvStream(clientFd.get(), XDR_ENCODE));
        server.reset(new QvStream(serverFd.get(), XDR_DECODE));
    }
    ~StreamPair() {
        client.reset();
        server.reset();
    }

    std::unique_ptr<FileDesc> clientFd, serverFd;
    std::unique_ptr<QvStream> client, server;
};

#endif

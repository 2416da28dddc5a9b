// Test helpers of the stream tests: connected descriptor pairs, scratch
// files, and raw bytes to feed a reader or compare with a writer's output.
#ifndef QV_STREAM_STREAM_TEST_SUPPORT_H
#define QV_STREAM_STREAM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fwork/FileDesc.h"

typedef std::vector<unsigned char> Bytes;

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

// A scratch directory removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/qvstream.XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~ScratchDir() {
        if (!path.empty()) {
            std::string command = "rm -rf '" + path + "'";
            if (system(command.c_str()) != 0) {
            }
        }
    }
    std::string file(const char* name) const { return path + "/" + name; }

    std::string path;
};

// Everything readable on `fd` now, waiting at most `ms` for the first byte.
inline Bytes drain(int fd, int ms = 2000) {
    Bytes out;
    unsigned char buf[65536];
    struct pollfd p = {fd, POLLIN, 0};
    int wait = ms;
    while (poll(&p, 1, wait) > 0) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
        wait = 50;
    }
    return out;
}

inline void writeAll(int fd, const Bytes& bytes) {
    ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
}

// Big-endian 32-bit words, as XDR and the record marks write them.
inline Bytes words(std::initializer_list<unsigned> values) {
    Bytes out;
    for (unsigned v : values) {
        out.push_back((unsigned char)(v >> 24));
        out.push_back((unsigned char)(v >> 16));
        out.push_back((unsigned char)(v >> 8));
        out.push_back((unsigned char)v);
    }
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#endif

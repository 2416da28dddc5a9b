// Test helpers: raw bytes to feed a reader or to compare with what a writer
// put on a descriptor, and XDR words and strings to build them from.
#ifndef QV_TESTS_SUPPORT_WIRE_BYTES_H
#define QV_TESTS_SUPPORT_WIRE_BYTES_H

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// Everything readable on `fd` now, waiting at most `ms` for the first byte.
inline Bytes drainBytes(int fd, int ms = 2000) {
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

inline void writeBytes(int fd, const Bytes& bytes) {
    ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
}

// Big-endian 32-bit words, as XDR and the record marks write them.
inline Bytes xdrWords(const std::vector<unsigned>& values) {
    Bytes out;
    for (unsigned v : values) {
        out.push_back((unsigned char)(v >> 24));
        out.push_back((unsigned char)(v >> 16));
        out.push_back((unsigned char)(v >> 8));
        out.push_back((unsigned char)v);
    }
    return out;
}
inline Bytes xdrWords(std::initializer_list<unsigned> values) { return xdrWords(std::vector<unsigned>(values)); }

// The bytes of `text` padded to a word, without the length.
inline Bytes xdrText(const char* text) {
    Bytes out(text, text + strlen(text));
    while (out.size() % 4) out.push_back(0);
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#endif

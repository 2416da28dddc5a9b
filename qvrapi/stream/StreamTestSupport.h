// Test helpers of the stream tests: connected descriptor pairs, scratch
// files, and raw bytes to feed a reader or compare with a writer's output.
#ifndef QV_STREAM_STREAM_TEST_SUPPORT_H
#define QV_STREAM_STREAM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "support/StreamPair.h"
#include "support/WireBytes.h"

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

// The stream tests' names for the shared byte helpers.
inline Bytes drain(int fd, int ms = 2000) { return drainBytes(fd, ms); }
inline void writeAll(int fd, const Bytes& bytes) { writeBytes(fd, bytes); }
inline Bytes words(std::initializer_list<unsigned> values) { return xdrWords(values); }

#endif

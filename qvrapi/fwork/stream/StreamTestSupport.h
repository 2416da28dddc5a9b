// Test helpers of the stream tests: connected descriptor pairs, scratch
// files, and raw bytes to feed a reader or compare with a writer's output.
#ifndef QV_STREAM_STREAM_TEST_SUPPORT_H
#define QV_STREAM_STREAM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "support/ScratchDir.h"
#include "support/StreamPair.h"
#include "support/WireBytes.h"

// The stream tests' names for the shared byte helpers.
inline Bytes drain(int fd, int ms = 2000) { return drainBytes(fd, ms); }
inline void writeAll(int fd, const Bytes& bytes) { writeBytes(fd, bytes); }
inline Bytes words(std::initializer_list<unsigned> values) { return xdrWords(values); }

#endif

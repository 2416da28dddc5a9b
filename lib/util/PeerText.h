// Text that came from a peer, made fit for one log line: line ends and the
// other control bytes (and the backslash) written as escapes, and past
// PEER_TEXT_BYTES bytes of it only the count of the bytes left out, so that
// no sender can forge a line or fill the log with one item.
#ifndef QV_UTIL_PEER_TEXT_H
#define QV_UTIL_PEER_TEXT_H

#include <cstddef>

#include "util/String.h"

enum { PEER_TEXT_BYTES = 256 };

// "ab\ncd" gives "ab\\ncd"; a longer text gives its first PEER_TEXT_BYTES
// bytes, escaped, then "... (N more bytes)".
string peerText(const char* text, size_t length);
string peerText(const string& text);
string peerText(const char* text);  // null gives ""

#endif

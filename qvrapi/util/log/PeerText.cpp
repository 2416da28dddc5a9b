/*
 * Makes text fit for a single log line: control bytes and backslashes are escaped, and input past
 * PEER_TEXT_BYTES is replaced by a count of the bytes left out. The limit applies to input bytes,
 * so the escaped result can be longer.
 */
#include "util/PeerText.h"

#include <cstdio>
#include <cstring>

string peerText(const char* text, size_t length) {
    string out;
    if (text == nullptr) return out;
    size_t shown = length < (size_t)PEER_TEXT_BYTES ? length : (size_t)PEER_TEXT_BYTES;
    for (size_t i = 0; i < shown; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly pass the c < 0x20
        // test.
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Doubling the backslash keeps a literal backslash and n distinct from an escaped newline.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (shown < length) {
        char buf[48];
        snprintf(buf, sizeof buf, "... (%zu more bytes)", length - shown);
        out += buf;
    }
    return out;
}

string peerText(const string& text) { return peerText(text.c_str(), (size_t)text.length()); }

string peerText(const char* text) { return peerText(text, text ? strlen(text) : 0); }

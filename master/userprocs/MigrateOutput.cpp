/*
 * Splits a byte stream at the first marker: add() returns the text before it and keeps what
 * follows as status, while finish() hands out a tail still held when the input ends.
 */
#include "MigrateOutput.h"

#include <string.h>

const char* const MigrateOutput::MARKER = "$$qv_stsn-migrate:";

std::string MigrateOutput::add(const char* piece, size_t length) {
    if (seen) {
        status_text.append(piece, length);
        return std::string();
    }
    std::string text = held;
    held.clear();
    text.append(piece, length);
    size_t at = text.find(MARKER);
    if (at != std::string::npos) {
        seen = true;
        status_text = text.substr(at + 1);
        return text.substr(0, at);
    }
    // The longest tail that is the start of the marker waits for the next
    // piece.
    size_t marker_length = strlen(MARKER);
    // A whole marker would have been found above, so at most its length less one can wait.
    size_t longest = text.size() < marker_length - 1 ? text.size() : marker_length - 1;
    for (size_t k = longest; k > 0; k--) {
        if (text.compare(text.size() - k, k, MARKER, k) == 0) {
            held = text.substr(text.size() - k);
            text.resize(text.size() - k);
            break;
        }
    }
    return text;
}

std::string MigrateOutput::finish() {
    std::string rest = held;
    held.clear();
    return rest;
}

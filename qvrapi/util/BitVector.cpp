#include "util/BitVector.h"

#include "util/String.h"

void BitVector::resize(int size) {
    if (size < 0) size = 0;
    words.resize((size + WORD_BITS - 1) / WORD_BITS, 0u);
    bits = size;
    // Clear what the shrink cut off inside the last word, so that growing
    // again adds clear bits and isEmpty() never sees them.
    if (bits % WORD_BITS) words.back() &= (1u << (bits % WORD_BITS)) - 1u;
}

void BitVector::setAll() {
    for (unsigned int& w : words) w = ~0u;
    if (bits % WORD_BITS) words.back() = (1u << (bits % WORD_BITS)) - 1u;
}

void BitVector::resetAll() {
    for (unsigned int& w : words) w = 0u;
}

bool BitVector::isEmpty() const {
    for (unsigned int w : words)
        if (w) return false;
    return true;
}

string BitVector::to_string() const {
    string text("<");
    bool first = true;
    for (int bit = 0; bit < bits; bit++) {
        if (!test(bit)) continue;
        int end = bit;
        while (test(end + 1)) end++;
        if (!first) text += ',';
        first = false;
        text += bit;
        if (end > bit) {
            text += '-';
            text += end;
        }
        bit = end;
    }
    text += '>';
    return text;
}

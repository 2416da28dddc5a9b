// Fixed-size set of numbered bits: a machine's change bits, the job keys in
// use, a task's or machine's CPUs. The size is set by the owner; a bit
// outside it is never set and reads as clear. No lock: the owner guards it.
#ifndef QV_UTIL_BIT_VECTOR_H
#define QV_UTIL_BIT_VECTOR_H

#include <vector>

class string;

class BitVector {
public:
    explicit BitVector(int bits = 0) { resize(bits); }

    int size() const { return bits; }
    // Bits below the new size keep their value; added bits are clear.
    void resize(int size);

    void set(int bit) {
        if (inside(bit)) words[bit / WORD_BITS] |= mask(bit);
    }
    void reset(int bit) {
        if (inside(bit)) words[bit / WORD_BITS] &= ~mask(bit);
    }
    bool test(int bit) const { return inside(bit) && (words[bit / WORD_BITS] & mask(bit)) != 0; }

    void setAll();
    void resetAll();
    bool isEmpty() const;

    // The set bits in ascending order, runs shortened: "<0-3,8,10-11>";
    // "<>" when none is set.
    string to_string() const;

private:
    enum { WORD_BITS = 32 };
    bool inside(int bit) const { return bit >= 0 && bit < bits; }
    static unsigned int mask(int bit) { return 1u << (bit % WORD_BITS); }

    int bits = 0;
    std::vector<unsigned int> words;  // bits past `bits` are always clear
};

#endif

/*
 * Converts a CPU bit set to and from an array of integers, one member per set bit, both as an
 * element tree and as values on a stream. The two ways in, insert from an element and decode from
 * a stream, first collect the numbers in a vector and then go through storeBits. That keeps the
 * range check in one place and changes the target set only when every number has passed.
 */
#include "sdo/CpuSetCoding.h"

#include <vector>

#include "sdo/Elements.h"

Element* QvCpuSetCoding::fetch(const BitVector& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    for (int bit = 0; bit < v.size(); bit++)
        if (v.test(bit)) array->insert(Element::allocate_int(bit));
    return array;
}

int QvCpuSetCoding::put(const BitVector& v, QvStream& stream) {
    // The count goes out ahead of the members, so the set is walked once to count and again to
    // write: bits 1 and 3 give the count 2, then 1 and 3.
    int members = 0;
    for (int bit = 0; bit < v.size(); bit++)
        if (v.test(bit)) members++;
    if (!qv_put_array(stream, members)) return 0;
    for (int bit = 0; bit < v.size(); bit++)
        if (v.test(bit) && !qv_put_int(stream, bit)) return 0;
    return 1;
}

namespace {

// Stores the set of the numbers `bits` when each is below MAX_CPUS.
int storeBits(BitVector& v, const std::vector<int>& bits) {
    // Stays -1 for an empty list, which builds a set of size 0. The numbers 3, 1, 3 build size 4
    // with bits 1 and 3 set; the repeat changes nothing.
    int highest = -1;
    for (int bit : bits) {
        if (bit < 0 || bit >= QvCpuSetCoding::MAX_CPUS) return 0;
        if (bit > highest) highest = bit;
    }
    BitVector read(highest + 1);
    for (int bit : bits) read.set(bit);
    v = read;
    return 1;
}

int readBit(QvStream& stream, int tag, void* items) {
    int bit;
    if (tag != QV_IntegerType || !stream.route(bit)) return 0;
    static_cast<std::vector<int>*>(items)->push_back(bit);
    return 1;
}

int readSet(QvStream& stream, int tag, void* member) {
    std::vector<int> bits;
    int read = qv_read_array(stream, tag, readBit, &bits);
    // Only the result 1 stores; any other result goes back unchanged and leaves the member as it
    // was.
    return read == 1 ? storeBits(*static_cast<BitVector*>(member), bits) : read;
}

}  // namespace

int QvCpuSetCoding::insert(BitVector& v, Element* e) {
    if (e == nullptr || e->type() != QV_ArrayType) return 0;
    ArrayElement* array = static_cast<ArrayElement*>(e);
    std::vector<int> bits;
    for (int i = 0; i < array->size(); i++) {
        int bit;
        Element* member = array->at(i);
        if (member == nullptr || member->type() != QV_IntegerType || !member->to_int(bit)) return 0;
        bits.push_back(bit);
    }
    return storeBits(v, bits);
}

int QvCpuSetCoding::decode(BitVector& v, QvStream& stream) {
    return qv_decode_plain(stream, readSet, [](Element* e, void* m) { return insert(*static_cast<BitVector*>(m), e); },
                           &v);
}

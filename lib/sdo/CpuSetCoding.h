// QvCpuSetCoding: a set of processors (BitVector) as a record field; the
// machines' CPU reports and the tasks' processor lists code theirs so.
#ifndef QV_SDO_CPU_SET_CODING_H
#define QV_SDO_CPU_SET_CODING_H

#include "sdo/FieldTable.h"
#include "util/BitVector.h"

// A processor set travels as an array of the numbers of its set bits, in
// ascending order, each an integer element. A decoded number must be below
// MAX_CPUS, so a peer cannot make the set allocate without bound. Decoding
// reads the array straight into the set and makes no element for it.
struct QvCpuSetCoding {
    enum { MAX_CPUS = 65536 };
    typedef BitVector value_type;
    static Element* fetch(const BitVector& v);
    static int put(const BitVector& v, QvStream& stream);
    static int admitted(const BitVector& v, const QvRouteGate& gate) { return qv_admitted_boxed(fetch, v, gate); }
    static int insert(BitVector& v, Element* e);
    static int decode(BitVector& v, QvStream& stream);
};

#endif

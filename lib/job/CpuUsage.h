// CpuUsage: the processors (and memory-module ids) that one task uses on a
// machine. Shared by reference count between a node's machine usage, task
// instances and command records: every holder takes a reference, the last
// release deletes it. Its fields are set before it is shared and then only
// read.
#ifndef QV_JOB_CPU_USAGE_H
#define QV_JOB_CPU_USAGE_H

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "util/BitVector.h"
#include "util/String.h"
#include "fwork/Vector.h"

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

class CpuUsage : public Context, public QvAllocatorSlot<CpuUsage> {
public:
    CpuUsage() {}  // no processors, no memory modules; no reference taken
    explicit CpuUsage(const BitVector& cpus) { _cpus = cpus; }

    int sub_type() const override { return QV_CpuUsageType; }

    BitVector& cpuBArray() { return _cpus; }
    const BitVector& cpuBArray() const { return _cpus; }
    Vector<int>& mcmIds() { return _mcm_ids; }

    // The processors as BitVector text ("<0-3,8>").
    operator string() const { return _cpus.to_string(); }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/CpuUsageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

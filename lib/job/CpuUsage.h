// CpuUsage: the processors (and memory-module ids) that one task uses on a
// machine. Shared by reference count between a node's machine usage, task
// instances and command records: every holder takes a reference, the last
// release deletes it. Its fields are set before it is shared and then only
// read.
#ifndef QV_JOB_CPU_USAGE_H
#define QV_JOB_CPU_USAGE_H

#include "sdo/ClassFactory.h"
#include "sdo/CpuSetCoding.h"
#include "sdo/FieldTable.h"
#include "util/BitVector.h"
#include "util/String.h"
#include "fwork/Vector.h"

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

// The CPUs a machine's start daemon reports: all of its CPUs and those
// free for a step, each a BitVector of CPU numbers. Empty (both sets of
// size 0) until a report carries them. Guarded by the machine's lock.
#ifndef QV_CONFIG_CPU_MANAGER_H
#define QV_CONFIG_CPU_MANAGER_H

#include "sdo/CpuSetCoding.h"
#include "util/BitVector.h"
#include "util/String.h"

class CpuManager {
public:
    const BitVector& cpusBArray() const { return all_cpus; }
    const BitVector& availCpusBArray() const { return avail_cpus; }
    // `available` should be among `all`; it is taken as given.
    void set(const BitVector& all, const BitVector& available) {
        all_cpus = all;
        avail_cpus = available;
    }
    // "(<available>,<all>)" in BitVector's text, e.g. "(<2-3>,<0-3>)": the
    // order of a resource's "(available,total)".
    operator string() const;

private:
    BitVector all_cpus;
    BitVector avail_cpus;
};

// A machine's CPU report as a record field: an array of two CPU sets (all,
// then available) coded as QvCpuSetCoding codes one; nothing written
// while both are empty. Anything else leaves the manager as it was.
struct QvCpuManagerCoding {
    typedef CpuManager value_type;
    static Element* fetch(const CpuManager& v);
    static int insert(CpuManager& v, Element* e);
    static int decode(CpuManager& v, QvStream& stream);
};

#endif

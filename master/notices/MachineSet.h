// The machine sets of the notice fan-outs: vectors of machine records kept
// sorted by pointer and unique, so that membership is a binary search.
#ifndef QV_MASTER_NOTICES_MACHINE_SET_H
#define QV_MASTER_NOTICES_MACHINE_SET_H

#include <algorithm>
#include <initializer_list>
#include <vector>

class QvMachine;

typedef std::vector<QvMachine*> MachineSet;

inline void sortUnique(MachineSet& set) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
}
inline bool inSet(const MachineSet& set, QvMachine* machine) {
    return std::binary_search(set.begin(), set.end(), machine);
}
// The union of `parts`, sorted and unique.
inline MachineSet unionOf(std::initializer_list<const MachineSet*> parts) {
    MachineSet all;
    for (const MachineSet* part : parts) all.insert(all.end(), part->begin(), part->end());
    sortUnique(all);
    return all;
}

#endif

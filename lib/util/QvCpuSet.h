// Resource sets of task instances: cpusets of the cgroup v1 cpuset
// hierarchy, one directory per set directly under the hierarchy's root,
// named by the caller. Made and freed by root.
#ifndef QV_UTIL_QV_CPU_SET_H
#define QV_UTIL_QV_CPU_SET_H

#include <sys/types.h>

#include "util/String.h"

class BitVector;

class QvCpuSet {
public:
    // The mounted cgroup v1 cpuset hierarchy ("/sys/fs/cgroup/cpuset"), or
    // "" when there is none.
    static string hierarchy();
    // Makes the set `name` of the processors of `cpus` (the root's memory
    // nodes). A name with "/" or one starting with "." is refused. 0, or -1
    // with errno.
    static int makeCpuSet(const string& name, const BitVector& cpus);
    // Puts `pid` into the set. 0, or -1 with errno.
    static int attach(const string& name, pid_t pid);
    // Removes the set (it must hold no process). 0, or -1 with errno.
    static int freeCpuSet(const string& name);
};

#endif

// NodeMachineUsage: what a node uses of one machine: how many of its tasks
// run there, the virtual address they use, and one CpuUsage per task. The
// node's machine-usage set holds a reference on it; the usage holds one
// reference on every CpuUsage of its list. The step's lock guards it.
#ifndef QV_JOB_NODE_MACHINE_USAGE_H
#define QV_JOB_NODE_MACHINE_USAGE_H

#include <vector>

#include "job/CpuUsage.h"
#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"

class NodeMachineUsage : public Context, public QvAllocatorSlot<NodeMachineUsage> {
public:
    NodeMachineUsage() {}  // count 0, no address, no CPU usages; no reference taken

    int sub_type() const override { return QV_NodeMachineUsageType; }

    int count() const { return _count; }
    void count(int n) { _count = n; }
    const string& virtualIp() const { return _virtual_ip; }
    void virtualIp(const string& address) { _virtual_ip = address; }

    const std::vector<CpuUsage*>& cpuUsages() const { return _cpu_usages.entries(); }
    // Replaces the list with a copy of `list`, taking a reference on every
    // entry that is not null and releasing the references on the entries
    // of the list it replaces.
    void cpuUsages(const std::vector<CpuUsage*>& list) { _cpu_usages.assign(list); }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/NodeMachineUsageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

// A job command (vacate, remove, verify, signal ...) carried down the
// machine hierarchy: the step, the command code, the dispatch time of the
// step it is meant for, the machines it is not sent to, the
// adapter-preemptable flag and the signal. A daemon installs its subclass
// through the allocator slot.
#ifndef QV_JOB_HIER_JOB_CMD_H
#define QV_JOB_HIER_JOB_CMD_H

#include "job/HierarchicalData.h"
#include "sdo/ClassFactory.h"

class HierJobCmd : public HierarchicalData, public QvAllocatorSlot<HierJobCmd> {
public:
    HierJobCmd() : command(0), dispatch_time(0), adapter_preemptable(0), signal_number(0), signal_present(0) {}

    int sub_type() const override { return QV_HierJobCmdType; }
    const char* type_name() const override { return "HierJobCmd"; }
    // Wakes the thread that waits for the delivery; status stays as it is.
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) override;

    // Sets the signal and marks it present.
    void signal(int number) {
        signal_number = number;
        signal_present = 1;
    }

#define QV_FIELDS_FILE "sdo/fields/HierJobCmdFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

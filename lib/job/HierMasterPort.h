// The port of a parallel step's master task, carried down the machine
// hierarchy to every machine of the step: the step, the port and the
// master machine's name. A daemon installs its subclass through the
// allocator slot.
#ifndef QV_JOB_HIER_MASTER_PORT_H
#define QV_JOB_HIER_MASTER_PORT_H

#include "job/HierarchicalData.h"
#include "sdo/ClassFactory.h"

class HierMasterPort : public HierarchicalData, public QvAllocatorSlot<HierMasterPort> {
public:
    HierMasterPort() : port(0) {}

    int sub_type() const override { return QV_HierMasterPortType; }
    const char* type_name() const override { return "HierMasterPort"; }
    // Wakes the thread that waits for the delivery; status stays as it is.
    void deliver(Semaphore* sem, int& status, HierarchicalCommunique& communique) override;

#define QV_FIELDS_FILE "sdo/fields/HierMasterPortFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

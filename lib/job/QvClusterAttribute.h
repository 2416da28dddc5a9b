// What one cluster of a scale-across step holds for the step: the machines
// it gave (each with its Status, in the order received) and two name lists,
// the machines assigned to it and those a job command is not sent to.
// Counted with traced references ("+REF(QVCLUSTERATTRIBUTE)", shown when
// both D_REFCOUNT and D_MULTICLUSTER are on); the step's cluster set holds
// one, and the step's lock guards the members.
#ifndef QV_JOB_QV_CLUSTER_ATTRIBUTE_H
#define QV_JOB_QV_CLUSTER_ATTRIBUTE_H

#include "job/MachineStatusSet.h"
#include "job/RecordCodings.h"

class QvClusterAttribute : public Context {
public:
    // An empty machine set and empty name lists (growth step 5).
    QvClusterAttribute();
    // The context factory's allocator; the caller takes the first reference.
    static QvClusterAttribute* createNew() { return new QvClusterAttribute(); }
    // Releases the machine set with its member.
    ~QvClusterAttribute() override {}

    int sub_type() const override { return QV_WmClusterAttributeType; }

    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    MachineStatusSet& machineStatus() { return *machine_status.get(); }

#define QV_FIELDS_FILE "sdo/fields/WmClusterAttributeFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

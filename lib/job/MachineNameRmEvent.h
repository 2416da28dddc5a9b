// An event about one machine's daemon that names the machine and carries
// nothing else: the base of the job-queue daemon's up and down events.
#ifndef QV_JOB_MACHINE_NAME_RM_EVENT_H
#define QV_JOB_MACHINE_NAME_RM_EVENT_H

#include "job/RmEvent.h"

class MachineNameRmEvent : public RmEvent {
public:
    explicit MachineNameRmEvent(qvr_event_type type) : RmEvent(type) {}

    const string& machineName() const { return machine_name; }
    void machineName(const string& name) { machine_name = name; }

    string machine_name;  // 145007
    QV_FIELD_TABLE_DECLARATION
};

#endif

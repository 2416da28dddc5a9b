// EventUsage: what a step's part on one machine had used when an event of
// its dispatch happened (a vacate, a checkpoint): the event's number and
// name, its time and the starter's and the step's usage then. Counted: the
// dispatch usage's event list holds one reference; the step's lock guards
// it.
#ifndef QV_JOB_EVENT_USAGE_H
#define QV_JOB_EVENT_USAGE_H

#include "job/JobCodings.h"
#include "job/Rusage.h"
#include "sdo/ClassFactory.h"
#include "util/String.h"

class EventUsage : public Context, public QvAllocatorSlot<EventUsage> {
public:
    EventUsage();  // event 0, no name, time 0, two zeroed Rusage; no reference taken

    int sub_type() const override { return QV_EventUsageType; }

    int event() const { return _event; }
    void event(int e) { _event = e; }
    const string& name() const { return _name; }
    void name(const string& n) { _name = n; }
    time_t time() const { return _time; }
    void time(time_t t) { _time = t; }
    Rusage* starterRusage() const { return _starter_rusage.get(); }
    Rusage* stepRusage() const { return _step_rusage.get(); }

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/EventUsageFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

// An outside scheduler's registration: its id (the name it is known by),
// host, port and registration time, and whether its event queue is
// enabled (kept here only, never sent). A Context living by its count;
// every list that holds one holds a reference, and the registrations'
// manager lock guards it.
#ifndef QV_JOB_SCHEDULER_REGISTRATION_H
#define QV_JOB_SCHEDULER_REGISTRATION_H

#include <atomic>
#include <memory>
#include <vector>

#include "job/RecordCodings.h"
#include "util/String.h"

class Machine;
class RmEvent;
class SchedulerRegistrationManager;

class SchedulerRegistration : public Context {
public:
    SchedulerRegistration() : scheduler_port(0), registration_time(0), queue_enabled(1) {}
    // The context factory's allocator: two empty strings, port 0, time 0,
    // queue enabled. The caller takes the first reference.
    static SchedulerRegistration* createNew() { return new SchedulerRegistration(); }

    int sub_type() const override { return QV_SchedulerRegistrationType; }
    // The compact coding: scheduler id and host name as XDR strings, the
    // port as an XDR int and the registration time as an XDR hyper.
    int routeFastPath(QvStream& stream) override;
    // A registration is named by its scheduler id.
    Element* key() override;
    int matches(Element* key) override;

    const string& schedulerId() const { return scheduler_id; }
    void schedulerId(const string& id) { scheduler_id = id; }
    const string& schedulerHostname() const { return scheduler_hostname; }
    void schedulerHostname(const string& host) {
        scheduler_hostname = host;
        scheduler_machine = nullptr;
    }
    int schedulerPort() const { return scheduler_port; }
    void schedulerPort(int port) { scheduler_port = port; }
    long registrationTime() const { return registration_time; }
    void registrationTime(long t) { registration_time = t; }
    int queueEnabled() const { return queue_enabled; }
    void queueEnabled(int enabled) { queue_enabled = enabled; }

    // Deliveries queued before the last dropWaitingEvents are not sent
    // (given up at once). Written under the manager's lock, read by the
    // delivering queues' threads.
    int deliveryGeneration() const { return delivery_generation.load(); }
    void dropWaitingEvents() { delivery_generation.fetch_add(1); }

    // The machine of the host name (the registry's, made on first use;
    // null for a name that cannot be a machine). Resolve it before the
    // registration is shared, so that a delivery under the registrations'
    // lock never waits for the machine registry's.
    Machine* schedulerMachine();

    // Takes `event` over: one delivery of it to this scheduler, queued on
    // the stream queue of its host at its port (the event is released at
    // once when the event queue is disabled or there is no destination).
    // `manager` hears of a give-up; it outlives the delivery.
    void queueEvent(RmEvent* event, SchedulerRegistrationManager* manager);
    // The same, reusing `coding` when it holds the event's coding for this
    // registrant's version (and filling it otherwise): one coding of an
    // event for all the registrations it goes to.
    struct EventCoding {
        int version = -2;  // no version has it yet
        std::shared_ptr<const std::vector<int>> words;
    };
    void queueEvent(RmEvent* event, SchedulerRegistrationManager* manager, EventCoding& coding);
    // Waits until what is queued to this scheduler now has gone out, or an
    // attempt failed (MachineQueue::drain). Without the manager's lock.
    void drainEvents();

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/SchedulerRegistrationFields.h"
#undef QV_SPEC
#undef QV_FIELD
    int queue_enabled;
    QV_FIELD_TABLE_DECLARATION

private:
    Machine* scheduler_machine = nullptr;  // not owned: machines live as long as the process
    std::atomic<int> delivery_generation{0};
};

#endif

// The all-jobs event that answers a new registrant, queued first on the
// registrant's queue while the tree lock and the registrations' lock are
// held (so no job event of the registrant can come before it) but coded
// only when its queue sends it. Coding a job takes each of its steps'
// locks, and the tree lock is never held while a step lock is awaited: an
// arrival holds its first step's lock while it waits for the tree, so a
// coding under the tree lock would wait on it for ever. Coded once; a
// retry sends the same words.
#ifndef QV_SCHEDD_ALL_JOBS_DELIVERY_H
#define QV_SCHEDD_ALL_JOBS_DELIVERY_H

#include "job/AllJobsRmEvent.h"
#include "job/RmEventOutboundTransaction.h"

class SchedulerRegistration;
class SchedulerRegistrationManager;

class AllJobsDelivery : public RmEventOutboundTransaction {
public:
    // Queues `event` (taken over) to `registration`, the caller holding the
    // registrations' lock; logs and lets it go when the registrant cannot
    // be reached.
    static void queue(AllJobsRmEvent* event, SchedulerRegistration* registration,
                      SchedulerRegistrationManager* manager);

    void do_command() override;
    // An event that cannot be coded is let go at once, as one that cannot
    // be coded when queued is never sent.
    ReInitRC_t reInit(int attempts) override;

private:
    AllJobsDelivery(AllJobsRmEvent* event, SchedulerRegistration* registration,
                    SchedulerRegistrationManager* manager, int version);

    int version;  // the registrant's version when queued
    bool coded_once = false;
    bool uncodable = false;
};

#endif

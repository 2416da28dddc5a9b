// The outside schedulers' registrations for a job-queue daemon (210): the
// list in its compact coding (the pre-200 form with its count for an older
// peer), then the action; no reply is read. It holds one reference on each
// registration it carries, so one removed meanwhile still goes out whole.
// Runs without the global control lock; a failed attempt is retried.
#ifndef QV_RESMGR_SCHEDULER_REGISTRATION_OUTBOUND_TRANSACTION_H
#define QV_RESMGR_SCHEDULER_REGISTRATION_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "job/SchedulerRegistration.h"
#include "job/SchedulerRegistrationAction.h"
#include "util/ContextList.h"

class SchedulerRegistrationOutboundTransaction : public OutboundTransAction {
public:
    explicit SchedulerRegistrationOutboundTransaction(scheduler_registration_action_t action);
    ~SchedulerRegistrationOutboundTransaction() override;

    // Appends `registration`, taking a reference on it (filled by the
    // creator before the transaction is queued).
    void addSchedulerRegistration(SchedulerRegistration* registration);

    void set_thread_control() override;
    void do_command() override;

private:
    int _scheduler_registration_action;
    ContextList<SchedulerRegistration> _scheduler_registrations;
};

#endif

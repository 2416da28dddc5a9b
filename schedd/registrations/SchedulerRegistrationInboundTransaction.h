// The outside schedulers' registrations, passed on by the resource manager
// (210): the list of registrations in the list's compact coding, then the
// action; no reply. Add keeps each and answers it with one all-jobs event
// of the jobs it may see; replace drops every registration first; remove
// takes them out by scheduler id. A body that cannot be read changes
// nothing. Only the current resource manager may send it.
#ifndef QV_SCHEDD_SCHEDULER_REGISTRATION_INBOUND_TRANSACTION_H
#define QV_SCHEDD_SCHEDULER_REGISTRATION_INBOUND_TRANSACTION_H

#include "SenderFilters.h"
#include "fwork/InboundTransAction.h"
#include "job/SchedulerRegistration.h"
#include "job/SchedulerRegistrationAction.h"
#include "util/ContextList.h"

class WmDaemon;

class SchedulerRegistrationInboundTransaction : public InboundTransAction {
public:
    SchedulerRegistrationInboundTransaction(QvStream& stream, Machine* machine);
    int commandFilter() override { return resourceManagerOnly(machine); }
    void do_command() override;

    // Applies `action` to the daemon's registrations. The tree lock is
    // taken before the registrations' lock and held with it, so that no job
    // arriving or leaving meanwhile is missed by a new registrant or left
    // in its list.
    static void apply(WmDaemon& daemon, ContextList<SchedulerRegistration>& registrations,
                      int action);

private:
    int _scheduler_registrations_action = SCHEDULER_REGISTRATION_REPLACE;
    ContextList<SchedulerRegistration> _scheduler_registrations;
};

#endif

// The resource manager's registrations of outside schedulers. The
// resource manager is the one the job-queue daemons tell of a disabled
// queue, so nobody is told here.
#ifndef QV_RESMGR_RMD_SCHEDULER_REGISTRATION_MANAGER_H
#define QV_RESMGR_RMD_SCHEDULER_REGISTRATION_MANAGER_H

#include "job/SchedulerRegistrationManager.h"

class rmdSchedulerRegistrationManager : public SchedulerRegistrationManager {
public:
    // What a registration or a removal came to.
    enum Outcome { STORED, NOT_HELD, NOT_STORED };

    // addSchedulerRegistration and removeSchedulerRegistration with their
    // outcome (the caller holds the lock for write): STORED when the
    // change was made; NOT_HELD for a removal of an id not registered;
    // NOT_STORED when the change could not be kept, and then nothing
    // changed.
    Outcome storeSchedulerRegistration(SchedulerRegistration* registration);
    Outcome unstoreSchedulerRegistration(const string& scheduler_id);

    void addSchedulerRegistration(SchedulerRegistration* registration) override;
    bool removeSchedulerRegistration(const string& scheduler_id) override;
    void eventQueueDisabled(SchedulerRegistration*) override {}
};

#endif

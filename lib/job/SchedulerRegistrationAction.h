// What a receiver of the resource manager's registration order (210) does
// with the list it carries.
#ifndef QV_JOB_SCHEDULER_REGISTRATION_ACTION_H
#define QV_JOB_SCHEDULER_REGISTRATION_ACTION_H

enum scheduler_registration_action_t {
    SCHEDULER_REGISTRATION_REPLACE = 0,  // drop every registration, take the list
    SCHEDULER_REGISTRATION_ADD = 1,      // add the list's registrations
    SCHEDULER_REGISTRATION_REMOVE = 2    // remove them by scheduler id
};

#endif

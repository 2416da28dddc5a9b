// An outside scheduler registers with the resource manager, or leaves
// (202): the request's parameters (an object of the object model), then
// the registration in its compact coding; the reply is one int:
//   0 registered or unregistered, 1 the user is not valid on this host,
//   2 the user is not an administrator, 3 unregister of an id not
//   registered, 4 the change could not be stored (nothing changed),
//   -1 the request could not be read.
// The administrator is the verified user of the connection (a daemon may
// act for the user it names), never the name the request carries. A new
// registrant gets one all-machines event; every change that was stored
// goes to the connected job-queue daemons of the current configuration.
#ifndef QV_RESMGR_RM_REGISTRATION_INBOUND_TRANSACTION_H
#define QV_RESMGR_RM_REGISTRATION_INBOUND_TRANSACTION_H

#include "fwork/QvUserCommand.h"

class RmRegistrationParms;
class SchedulerRegistration;

class RmRegistrationInboundTransaction : public QvUserCommand {
public:
    enum Answer {
        ANSWER_UNREADABLE = -1,
        ANSWER_DONE = 0,
        ANSWER_INVALID_USER = 1,
        ANSWER_NOT_ADMINISTRATOR = 2,
        ANSWER_NOT_REGISTERED = 3,
        ANSWER_NOT_STORED = 4
    };

    RmRegistrationInboundTransaction(QvStream& stream, Machine* machine) : QvUserCommand(stream, machine) {}
    void do_command() override;

private:
    // The body: false when it could not be read (logged).
    bool readRequest(RmRegistrationParms*& parms, SchedulerRegistration* registration);
    int checkUser(RmRegistrationParms& parms);
    int registerScheduler(SchedulerRegistration* registration);
    int unregisterScheduler(SchedulerRegistration* registration);
    // The stored change to every connected job-queue daemon.
    void tellJobQueueDaemons(SchedulerRegistration* registration, bool registered);
};

#endif

/*
 * Handles one register or unregister request on a connection. The body is decoded first, then the
 * user is checked, then the registration manager stores the change, and a single answer code
 * carries the result of whichever step ended the work. The answer goes back to the client before
 * the job-queue daemons are told, and they are told only of a stored change. The manager's lock is
 * taken here around each call to it, and it is never held together with MachineSync.
 */
#include "RmRegistrationInboundTransaction.h"

#include <errno.h>
#include <time.h>

#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SchedulerRegistrationOutboundTransaction.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "job/AllMachinesRmEvent.h"
#include "job/RmRegistrationParms.h"
#include "job/SchedulerRegistration.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

namespace {
const char* const LABEL = "virtual void RmRegistrationInboundTransaction::do_command()";
}

void RmRegistrationInboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG, "Got register for events command\n");
    dprintfx(D_COMMAND, "@@@ RmRegistrationCmd\n");
    RmRegistrationParms* parms = nullptr;
    // Created before the read because the compact coding is decoded into an existing object. The
    // reference taken here keeps it alive through the reply and the orders to the daemons.
    SchedulerRegistration* registration = SchedulerRegistration::createNew();
    registration->get_ref(LABEL);

    // Stays in force when readRequest fails, so the client still gets -1 rather than no reply.
    int answer = ANSWER_UNREADABLE;
    bool registering = false;
    if (readRequest(parms, registration)) {
        answer = checkUser(*parms);
        if (answer == ANSWER_DONE) {
            registering = parms->registrationOp() == RmRegistrationParms::REGISTER;
            if (registering)
                answer = registerScheduler(registration);
            else if (parms->registrationOp() == RmRegistrationParms::UNREGISTER)
                answer = unregisterScheduler(registration);
            else {
                // The user has passed the check by now, but an operation that is neither of the
                // two changes nothing and gets the same -1 as an unreadable body.
                dprintfx(D_ALWAYS, "%s: unknown registration operation %d.\n", LABEL,
                         (int)parms->registrationOp());
                answer = ANSWER_UNREADABLE;
            }
        }
    }

    stream->encode();
    status = stream->route(answer);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_ALWAYS, "Could not send ack after receiving registration data, errno=%d.\n", errno);

    // Depends on the answer and not on status: the change is already stored, so the daemons must
    // hear of it even when the client could not be sent its ack.
    if (answer == ANSWER_DONE) tellJobQueueDaemons(registration, registering);
    registration->rel_ref(LABEL);
    // A body cut after the parameters makes readRequest return false with parms already set and
    // referenced, so the pointer is tested here, not the result of the read.
    if (parms != nullptr) parms->rel_ref(LABEL);
}

// Decodes the two parts in the order they were sent. On false, parms is null if the parameters
// were at fault, and set, with a reference the caller must release, if only the registration was.
bool RmRegistrationInboundTransaction::readRequest(RmRegistrationParms*& parms,
                                                   SchedulerRegistration* registration) {
    stream->decode();
    Element* element = nullptr;
    int ok = Element::route_decode(*stream, element);
    parms = ok ? dynamic_cast<RmRegistrationParms*>(element) : nullptr;
    // Catches a failed decode, an element of another class and content that does not verify. No
    // reference has been taken yet, so the element is discarded and parms nulled to keep the
    // caller from releasing it.
    if (parms == nullptr || !parms->verify_content()) {
        Element::discard(element);
        parms = nullptr;
        dprintfx(D_ALWAYS, "Could not receive registration parms, errno=%d.\n", errno);
        return false;
    }
    parms->get_ref(LABEL);
    if (!registration->routeFastPath(*stream)) {
        dprintfx(D_ALWAYS, "Could not receive registration data, errno=%d.\n", errno);
        return false;
    }
    stream->skiprecord();
    return true;
}

// Puts the claimed name in CmdUser for initialize_for_usercommand to settle, then tests userName()
// and not the name sent. An ordinary user who names the administrator therefore ends with 2, while
// a daemon that names an account unknown here ends with 1.
int RmRegistrationInboundTransaction::checkUser(RmRegistrationParms& parms) {
    // The name sent is only a claim: the user checked is the one the
    // connection's credential stands for.
    CmdUser = parms.user_name;
    if (!initialize_for_usercommand(&parms)) {
        dprintfx(D_ALWAYS, "%s User %s(%d) is not valid on this host.\n", LABEL, peerText(parms.user_name).c_str(),
                 parms.user_id);
        return ANSWER_INVALID_USER;
    }
    if (!SecurityUsers::isAdministratorName(userName().c_str())) {
        dprintfx(D_ALWAYS, "%s User %s(%d) is not a Quiverstack administrator.\n", LABEL,
                 userName().c_str(), parms.user_id);
        return ANSWER_NOT_ADMINISTRATOR;
    }
    return ANSWER_DONE;
}

int RmRegistrationInboundTransaction::registerScheduler(SchedulerRegistration* registration) {
    rmdSchedulerRegistrationManager& manager = ResMgrDaemon::theResMgr->_scheduler_registrations;
    // Stamped from this host's clock, in place of any time the request carried. The time is part
    // of what tells one registration of an id from a later one.
    registration->registrationTime((long)time(nullptr));
    dprintfx(D_FULLDEBUG, "Registering scheduler id=%s, hostname=%s, port=%d, registration_time=%d\n",
             peerText(registration->schedulerId()).c_str(), peerText(registration->schedulerHostname()).c_str(),
             registration->schedulerPort(), (int)registration->registrationTime());
    // Resolved before it is shared: no delivery waits for the registry's
    // lock under the registrations' lock.
    registration->schedulerMachine();
    // One lock spans the manager's whole cycle of reading the file, changing the list and saving,
    // so no other change can come between.
    manager.lock(LABEL);
    rmdSchedulerRegistrationManager::Outcome outcome = manager.storeSchedulerRegistration(registration);
    manager.unlock(LABEL);
    if (outcome != rmdSchedulerRegistrationManager::STORED) {
        dprintfx(D_ALWAYS, "%s The registration of scheduler \"%s\" could not be stored; it is refused.\n",
                 LABEL, peerText(registration->schedulerId()).c_str());
        return ANSWER_NOT_STORED;
    }

    dprintfx(D_FULLDEBUG, "%s Send QVR_ALL_MACHINES_EVENT.\n", LABEL);
    // Built only after the store succeeded, and addressed by scheduler id so that the new
    // registrant alone gets it. The machines are gathered under MachineSync with the manager's
    // lock released, which is taken again just to queue the event.
    AllMachinesRmEvent* event = AllMachinesRmEvent::createNew();
    event->schedulerId(registration->schedulerId());
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor))
        event->addMachine(m);
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
    manager.lock(LABEL);
    manager.queueEvent(event);
    manager.unlock(LABEL);
    return ANSWER_DONE;
}

// Only the id selects what is removed; the host and port in the request play no part in the
// search.
int RmRegistrationInboundTransaction::unregisterScheduler(SchedulerRegistration* registration) {
    rmdSchedulerRegistrationManager& manager = ResMgrDaemon::theResMgr->_scheduler_registrations;
    const string& id = registration->schedulerId();
    manager.lock(LABEL);
    rmdSchedulerRegistrationManager::Outcome outcome = manager.unstoreSchedulerRegistration(id);
    manager.unlock(LABEL);
    switch (outcome) {
    case rmdSchedulerRegistrationManager::STORED:
        return ANSWER_DONE;
    case rmdSchedulerRegistrationManager::NOT_HELD:
        dprintfx(D_ALWAYS, "%s Request to unregister scheduler failed. Scheduler ID \"%s\" is not registered.\n",
                 LABEL, peerText(id).c_str());
        return ANSWER_NOT_REGISTERED;
    // NOT_STORED: the manager has gone back to what the file holds, so the scheduler is still
    // registered and the daemons are told nothing.
    default:
        dprintfx(D_ALWAYS, "%s The removal of scheduler \"%s\" could not be stored; it is refused.\n", LABEL,
                 peerText(id).c_str());
        return ANSWER_NOT_STORED;
    }
}

// Walks all machines under MachineSync and takes each machine's shared lock inside it, in that
// order. On a removal the registration passed on is the one from the request, not the object the
// manager held.
void RmRegistrationInboundTransaction::tellJobQueueDaemons(SchedulerRegistration* registration, bool registered) {
    const char* label = "void RmRegistrationInboundTransaction::tellJobQueueDaemons()";
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* m = Machine::machineNamePath.first(cursor); m != nullptr; m = Machine::machineNamePath.next(cursor)) {
        ResMgrMachine* machine = dynamic_cast<ResMgrMachine*>(m);
        if (machine == nullptr) continue;
        dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", label, machine->getName().c_str());
        machine->shareLockMachine(label);
        dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", label, machine->getName().c_str());
        // The lock keeps the flags steady between this test and the queueing. A daemon that is not
        // connected is passed over; it gets the full list from sendRegistrationsTo when it comes
        // up.
        if (machine->isCurrent() && (machine->resdFlags() & RESD_SCHEDD_CONNECTED)) {
            // Each machine gets an order of its own, holding just this one change, where a daemon
            // coming up gets a REPLACE.
            SchedulerRegistrationOutboundTransaction* order = new SchedulerRegistrationOutboundTransaction(
                registered ? SCHEDULER_REGISTRATION_ADD : SCHEDULER_REGISTRATION_REMOVE);
            order->addSchedulerRegistration(registration);
            machine->queueSchedd(order);
        }
        machine->unlockMachine(label);
        dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", label, machine->getName().c_str());
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
}

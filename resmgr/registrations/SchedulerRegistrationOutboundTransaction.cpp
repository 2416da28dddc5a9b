/*
 * Sends the registrations gathered by addSchedulerRegistration, then the action code, as one
 * record. The list is only filled before the run and emptied in the destructor, so do_command can
 * be run again with the same content. Its result is left in status, where 0 means that a step
 * failed.
 */
#include "SchedulerRegistrationOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

SchedulerRegistrationOutboundTransaction::SchedulerRegistrationOutboundTransaction(
    scheduler_registration_action_t action)
    : OutboundTransAction(SchedulerRegistrationCmd, SockStream), _scheduler_registration_action(action) {
    origin = QV_XactResd;
    destination = QV_XactSchedd;
    _scheduler_registrations.notOwner();
    _scheduler_registrations.donotLocate();
}

SchedulerRegistrationOutboundTransaction::~SchedulerRegistrationOutboundTransaction() {
    _scheduler_registrations.clearList();
}

void SchedulerRegistrationOutboundTransaction::addSchedulerRegistration(SchedulerRegistration* registration) {
    // A null registration is ignored, so the list holds no empty entries for the encoding to meet.
    if (registration == nullptr) return;
    ContextList<SchedulerRegistration>::cursor_t cursor = nullptr;
    _scheduler_registrations.insert_last(registration, cursor);
}

void SchedulerRegistrationOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void SchedulerRegistrationOutboundTransaction::do_command() {
    const char* label = "virtual void SchedulerRegistrationOutboundTransaction::do_command()";
    stream->encode();
    // Each step overwrites status, so the run stops at the first failure; going on could let a
    // later success hide it. The order is the wire order: list, action, end of record.
    status = _scheduler_registrations.encodeFastPath(*stream);
    if (!status) {
        dprintfx(D_FULLDEBUG, "%s: unable to send the list of SchedulerRegistration objects\n", label);
        return;
    }
    status = stream->route(_scheduler_registration_action);
    if (!status) {
        dprintfx(D_FULLDEBUG, "%s: unable to send _scheduler_registration_action\n", label);
        return;
    }
    status = stream->endofrecord(TRUE);
    if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send endofrecord\n", label);
}

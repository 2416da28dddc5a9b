/*
 * Marks a machine's startd as down in two stages. The command queues a local transaction on the
 * machine, and that transaction later changes the machine's state under its lock and then tells
 * the shared handler. The handler pointer starts null and must be set before the transaction can
 * change anything.
 */
#include "config/StartdShutdownCommand.h"

#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

StartdShutdownHandler* StartdShutdownCommand::handler = nullptr;

void StartdShutdownCommand::do_command() {
    dprintfx(D_COMMAND | D_ALWAYS, "@@@ StartdShutdown machine %s\n", machine->getName().c_str());
    status = machine->queueLocalTransaction(new StartdShutdownLocalTransaction(machine));
}

StartdShutdownLocalTransaction::StartdShutdownLocalTransaction(Machine* machine)
    : OutboundTransAction(StartdShutdownCmd, SockStream), startd_machine(machine) {}

void StartdShutdownLocalTransaction::set_thread_control() { Thread::loseControl(); }

OutboundTransAction::ReInitRC_t StartdShutdownLocalTransaction::reInit(int) { return DEQUEUE; }

void StartdShutdownLocalTransaction::do_command() {
    const char* label = "virtual void StartdShutdownLocalTransaction::do_command()";
    dprintfx(D_COMMAND | D_ALWAYS, "@@@ StartdShutdownLocal machine %s\n", startd_machine->getName().c_str());
    QvMachine* target = dynamic_cast<QvMachine*>(startd_machine);
    StartdShutdownHandler* daemon = StartdShutdownCommand::handler;
    // A machine that is no QvMachine, or an unset handler, ends in status 0 with no state touched.
    if (target == nullptr || daemon == nullptr) {
        status = 0;
        return;
    }
    target->lockMachine(label);
    target->timeStamp(daemon->now());
    target->set_startd_running(0);
    daemon->markStartdDown(*target);
    target->set_startd_state("Down");
    target->unlockMachine(label);
    // Called after the unlock, so this method's lock is not held while the handler does its own
    // work.
    daemon->startdShutDown(*target);
    status = 1;
}

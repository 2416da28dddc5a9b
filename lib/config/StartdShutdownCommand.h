// A start daemon ends (27): nothing is read or answered; the machine's
// record is marked down later on its local queue, in order with its
// reports. The unit knows only the framework's machine, so that the region
// manager builds it too: what the serving daemon does beyond the record
// (its own flags, its events) comes from the daemon's handler.
#ifndef QV_CONFIG_STARTD_SHUTDOWN_COMMAND_H
#define QV_CONFIG_STARTD_SHUTDOWN_COMMAND_H

#include "config/InboundColTransAction.h"
#include "fwork/OutboundTransAction.h"

class QvMachine;

class StartdShutdownHandler {
public:
    virtual ~StartdShutdownHandler() {}
    // Seconds since the epoch, by the daemon's clock.
    virtual long now() = 0;
    // Under the machine's lock, after the record is marked down.
    virtual void markStartdDown(QvMachine& machine) = 0;
    // After the machine's lock is released.
    virtual void startdShutDown(QvMachine& machine) = 0;
};

class StartdShutdownCommand : public InboundColTransAction {
public:
    StartdShutdownCommand(QvStream& stream, Machine* machine) : InboundColTransAction(stream, machine) {}
    void do_command() override;

    // The serving daemon's; set before the command table is filled.
    static StartdShutdownHandler* handler;
};

class StartdShutdownLocalTransaction : public OutboundTransAction {
public:
    explicit StartdShutdownLocalTransaction(Machine* machine);
    void do_command() override;
    void set_thread_control() override;
    // It runs once; one that fails is not run again.
    ReInitRC_t reInit(int attempts) override;

private:
    Machine* startd_machine;  // the registry's, not owned
};

#endif

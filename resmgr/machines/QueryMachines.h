// A user lists machines (32): every machine group, or named hosts and
// groups ("others", in any case, for the generated groups' members); the
// router writes the answer, then the ending integer. Only machines of the
// configuration in force that have been heard from are listed.
#ifndef QV_RESMGR_QUERY_MACHINES_H
#define QV_RESMGR_QUERY_MACHINES_H

#include "UserCommand.h"
#include "job/MachineRouter.h"

class QvMachine;

class QueryMachines : public UserCommand {
public:
    QueryMachines(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}

    int enableRoute(Element* element) override;
    void set_thread_control() override;
    void do_command() override;

    // Current in the configuration and heard from (takes the machine's lock).
    static bool eligible(QvMachine* machine);

private:
    void collectHost(const string& name);
    // Adds the machine when eligible and releases the caller's reference.
    void testMachine(QvMachine* machine);

    MachineRouter mrouter;
};

#endif

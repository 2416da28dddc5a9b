// A user lists machine groups (230): every group, or the groups named and
// those of the named machines; groups whose name begins with "+" and the
// default stanza are never listed. Each listed group is summed first, with
// no lock of the query's held; the router writes them, then the ending
// integer.
#ifndef QV_RESMGR_QUERY_MACHINE_GROUP_H
#define QV_RESMGR_QUERY_MACHINE_GROUP_H

#include "UserCommand.h"
#include "job/MachineRouter.h"

class QueryMachineGroup : public UserCommand {
public:
    QueryMachineGroup(QvStream& stream, Machine* machine) : UserCommand(stream, machine) {}

    int enableRoute(Element* element) override;
    void set_thread_control() override;
    void do_command() override;

private:
    void collectName(const string& name);
    // Sums and files the group when it is listed (not "+" first nor the
    // default stanza, and, when `current_only`, of the configuration in
    // force); releases the caller's reference.
    void addGroup(QvMachineGroup* group, bool current_only);

    MachineRouter mrouter;
};

#endif

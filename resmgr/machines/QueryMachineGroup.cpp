#include "QueryMachineGroup.h"

#include "QueryMachines.h"
#include "ResMgrMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void QueryMachineGroup::set_thread_control() { Thread::loseControl(); }

int QueryMachineGroup::enableRoute(Element* element) {
    if (CmdT != QUERY_ALL) return mrouter.enableRoute(element);
    // Only configuration objects are held to the configuration in force;
    // the values of a group or machine written go with it.
    QvConfig* config = dynamic_cast<QvConfig*>(element);
    return config == nullptr || config->isCurrent() ? 1 : 0;
}

namespace {

// The generated "+" groups hold the machines that name none; the default
// stanza only gives the groups their defaults. Neither is a group to list.
bool listed(QvMachineGroup* group) { return !group->isGenerated() && !group->isDefault(); }

}  // namespace

void QueryMachineGroup::addGroup(QvMachineGroup* group, bool current_only) {
    // No group lock here: the sum takes each member's lock, and a start
    // daemon's report takes the group's lock under its machine's.
    if (listed(group) && (!current_only || group->isCurrent())) {
        group->consolidate_machine_info();
        mrouter.addMachineGroup(group);
    }
    group->rel_ref("void QueryMachineGroup::addGroup(QvMachineGroup*, bool)");
}

void QueryMachineGroup::collectName(const string& name) {
    QvMachineGroup* group = QvMachineGroup::find_machine_group(name.c_str());
    if (group != nullptr && listed(group)) {
        addGroup(group, true);
        return;
    }
    if (group != nullptr) group->rel_ref("void QueryMachineGroup::addGroup(QvMachineGroup*, bool)");
    QvMachine* machine = dynamic_cast<QvMachine*>(Machine::find_machine(name.c_str(), 1));
    if (machine == nullptr) return;
    // The machine's lock is let go before its group's is taken.
    QvMachineGroup* of_machine = QueryMachines::eligible(machine) ? machine->get_machine_group() : nullptr;
    machine->rel_ref("find_machine");
    if (of_machine != nullptr) addGroup(of_machine, true);
}

void QueryMachineGroup::do_command() {
    dprintfx(D_FULLDEBUG, "Got Query machine group command\n");
    dprintfx(D_COMMAND, "@@@ QueryMachineGroup\n");
    QueryParms* parms = new QueryParms();
    parms->get_ref("QueryMachineGroup");
    stream->decode();
    Element* request = parms;
    if (!Element::route_decode(*stream, request) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "QueryMachineGroup cannot receive QueryParms.\n");
        parms->rel_ref("QueryMachineGroup");
        status = 0;
        return;
    }
    CmdHostList = parms->host_list;
    CmdT = parms->flag;
    stream->routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryMachineGroupCmd));
    stream->encode();
    if (CmdT & QUERY_ALL) {
        mrouter.query_all = true;
        // The groups are summed after the walk's lock is let go, so that no
        // machine lock is waited for under it.
        for (QvMachineGroup* group : QvMachineGroup::machineGroups()) addGroup(group, false);
    } else if (CmdT & QUERY_HOST) {
        for (int i = 0; i < CmdHostList.size(); i++) collectName(CmdHostList[i]);
    } else {
        dprintfx(D_ALWAYS, "Unknown query machine group command type\n");
    }
    if (!mrouter.route_machines(*stream)) {
        dprintfx(D_ALWAYS, "QueryMachineGroup cannot send machine data.\n");
        parms->rel_ref("QueryMachineGroup");
        status = 0;
        return;
    }
    send_ending_integer();
    stream->routeFlag(0);
    parms->rel_ref("QueryMachineGroup");
}

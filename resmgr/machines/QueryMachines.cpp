/*
 * Answers a user's query for machines, either all of them or those matching a list of names.
 * do_command fills mrouter and then has it write the reply. For named hosts, collectHost gathers
 * candidates and testMachine filters them before they are filed; for QUERY_ALL whole groups are
 * filed, and enableRoute does the filtering as elements are written.
 */
#include "QueryMachines.h"

#include <strings.h>

#include "ResMgrMachine.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "sdo/QvType.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void QueryMachines::set_thread_control() { Thread::loseControl(); }

// Takes the machine's shared lock itself and lets it go before returning, so the answer can be out
// of date by the time it is used. Null, or a machine of another class, is not eligible.
bool QueryMachines::eligible(QvMachine* machine) {
    const char* label = "static bool QueryMachines::eligible(QvMachine*)";
    ResMgrMachine* record = dynamic_cast<ResMgrMachine*>(machine);
    if (record == nullptr) return false;
    record->shareLockMachine(label);
    bool ok = record->isCurrent() && (record->resdFlags() & RESD_ACTIVE) != 0;
    record->unlockMachine(label);
    return ok;
}

// Under QUERY_ALL only machines are tested; null and elements of other types pass. The sub_type
// check is what makes the static_cast valid.
int QueryMachines::enableRoute(Element* element) {
    if (CmdT != QUERY_ALL) return mrouter.enableRoute(element);
    if (element == nullptr || element->sub_type() != QV_MachineType) return 1;
    return eligible(static_cast<QvMachine*>(element)) ? 1 : 0;
}

// Uses up the caller's reference, whether or not the machine is filed.
void QueryMachines::testMachine(QvMachine* machine) {
    if (eligible(machine)) mrouter.addHost(machine);
    machine->rel_ref("void QueryMachines::testMachine(QvMachine*)");
}

// Members are collected first and tested after the walks end, so eligible takes no machine lock
// inside a walk. The reference taken for each member keeps it alive until testMachine releases it.
void QueryMachines::collectHost(const string& name) {
    std::vector<QvMachine*> members;
    auto collect = [&](QvMachine* m) {
        m->get_ref("void QueryMachines::testMachine(QvMachine*)");
        members.push_back(m);
    };
    if (strcasecmp(name.c_str(), "others") == 0) {
        QvMachineGroup::traverseMachineGroups(
            [](QvMachineGroup* group, void* arg) {
                if (group->isGenerated()) group->traverseMemberMachines(*static_cast<decltype(collect)*>(arg), 0);
                return 1;
            },
            &collect);
    } else {
        QvMachineGroup* group = QvMachineGroup::find_machine_group(name.c_str());
        // A generated group cannot be asked for by its name: the name is then looked up as a
        // machine instead, as it is when no group matches.
        if (group != nullptr && !group->isGenerated()) {
            group->traverseMemberMachines(collect, 0);
        } else {
            QvMachine* machine = dynamic_cast<QvMachine*>(Machine::find_machine(name.c_str(), 1));
            if (machine != nullptr) members.push_back(machine);
        }
        if (group != nullptr) group->rel_ref("QvMachineGroup::find_machine_group");
    }
    for (QvMachine* m : members) testMachine(m);
}

void QueryMachines::do_command() {
    dprintfx(D_FULLDEBUG, "Got Query machines command\n");
    dprintfx(D_COMMAND, "@@@ QueryMachines\n");
    QueryParms* parms = new QueryParms();
    parms->get_ref("QueryMachines");
    stream->decode();
    Element* request = parms;
    if (!Element::route_decode(*stream, request) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "QueryMachines cannot receive QueryParms.\n");
        parms->rel_ref("QueryMachines");
        status = 0;
        return;
    }
    CmdHostList = parms->host_list;
    CmdT = parms->flag;
    stream->routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryMachinesCmd));
    stream->encode();
    if (CmdT & QUERY_ALL) {
        // No machine is tested here, as enableRoute leaves out the ineligible ones during
        // route_machines.
        mrouter.query_all = true;
        QvMachineGroup::traverseMachineGroups(
            [](QvMachineGroup* group, void* arg) {
                static_cast<MachineRouter*>(arg)->addMachineGroup(group);
                return 1;
            },
            &mrouter);
    } else if (CmdT & QUERY_HOST) {
        for (int i = 0; i < CmdHostList.size(); i++) collectHost(CmdHostList[i]);
    } else {
        dprintfx(D_ALWAYS, "Unknown query machines command type\n");
    }
    if (!mrouter.route_machines(*stream)) {
        dprintfx(D_ALWAYS, "QueryMachines cannot send machine data.\n");
        parms->rel_ref("QueryMachines");
        status = 0;
        return;
    }
    send_ending_integer();
    stream->routeFlag(0);
    parms->rel_ref("QueryMachines");
}

/*
 * Builds one list of host names from two sources and sends it to the machine that asked.
 * do_command takes the registered hosts from the configuration database, gathers the configured
 * groups' members with a reference on each, and has mergeCurrentMachines append the names still
 * lacking, so the database's names stay in front. The list is routed as one container, and the
 * references are dropped after the send, whether it worked or not.
 */
#include "QueryRegisteredHostsInboundTransaction.h"

#include <algorithm>

#include "ResMgrDaemon.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/RoutableContainer.h"
#include "util/UiList.h"

namespace {

// The members of every configured group, with a reference on each
// machine. The generated group ("+others") holds the machines that name no
// group: they are not group members here.
void collectGroupMembers(UiList<QvMachine>& machines) {
    MachineListFunctor collect(&machines);
    QvMachineGroup::traverseMachineGroups(
        [](QvMachineGroup* group, void* arg) {
            if (!group->isGenerated()) group->traverseMemberMachines(*static_cast<MachineListFunctor*>(arg), 0);
            return 1;
        },
        &collect);
}

}  // namespace

void QueryRegisteredHostsInboundTransaction::set_thread_control() { Thread::loseControl(); }

void QueryRegisteredHostsInboundTransaction::mergeCurrentMachines(UiList<QvMachine>& machines,
                                                                  std::vector<string>& hosts) {
    UiList<QvMachine>::cursor_t cursor = nullptr;
    for (QvMachine* m = machines.next(cursor); m != nullptr; m = machines.next(cursor)) {
        if (!m->isCurrent()) continue;
        const string& name = m->getName();
        // The search also covers names appended earlier in this loop, so a machine met twice is
        // added once: hosts {a} with machines a, b, b becomes {a, b}.
        if (std::find(hosts.begin(), hosts.end(), name) != hosts.end()) continue;
        dprintfx(D_FULLDEBUG, "Merging configured host %s to registered hosts\n", name.c_str());
        hosts.push_back(name);
    }
}

void QueryRegisteredHostsInboundTransaction::do_command() {
    const char* label = "virtual void QueryRegisteredHostsInboundTransaction::do_command()";
    const char* sender = machine->getName().c_str();
    dprintfx(D_COMMAND, "@@@ QueryRegisteredHosts transaction received from %s\n", sender);
    stream->encode();
    if (!ResMgrDaemon::theResMgr->databaseConfigured()) {
        dprintfx(D_ALWAYS,
                 "%s: Configuration host %s queried registered machine list but config database is not in use\n",
                 label, sender);
        // No group member has been collected yet, so this exit has no references to release.
        return;
    }
    RoutableContainer<std::vector<string>, string> hosts;
    QvConfig::getRegisteredHostList(hosts);
    UiList<QvMachine> machines;
    collectGroupMembers(machines);
    mergeCurrentMachines(machines, hosts);
    dprintfx(D_FULLDEBUG, "Registered hostlist size =%d\n", (int)hosts.size());
    for (size_t i = 0; i < hosts.size(); i++)
        dprintfx(D_FULLDEBUG, "Found registered host[%d]=%s in list\n", (int)i, hosts[i].c_str());
    if (!hosts.route(*stream)) {
        dprintfx(D_ALWAYS, "%s: unable to send the registered hosts to %s\n", label, sender);
        // A failed send skips the end of record but still reaches the release loop below; a return
        // here would leak a reference on each collected machine.
        status = 0;
    } else if (status != 0) {
        status = stream->endofrecord(TRUE);
        if (!status) dprintfx(D_FULLDEBUG, "%s: unable to send endofrecord\n", label);
    }
    while (QvMachine* m = machines.delete_first()) m->rel_ref(label);
}

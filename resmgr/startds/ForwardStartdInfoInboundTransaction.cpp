/*
 * Takes in a region manager's record in two stages. The inbound transaction only reads the bytes
 * and queues them on the sender's machine; the local transaction later decodes them under the
 * shared configuration lock, group by group, into temporary groups whose members are directed to
 * the real machines. The same bytes serve twice: they are decoded in place first and then handed
 * to an outbound transaction, so the relay has to come after the decode.
 */
#include "startds/ForwardStartdInfoInboundTransaction.h"

#include "ForwardStartdInfoOutboundTransaction.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"
#include "util/TextFunctions.h"

void ForwardStartdInfoInboundTransaction::do_command() {
    const string& sender = machine->getName();
    dprintfx(D_COMMAND, "@@@ ForwardStartdInfo machine %s\n", sender.c_str());
    datum* data = LocalTransaction::readRecord(*stream);
    if (data == nullptr) {
        dprintfx(D_ALWAYS, "Cannot receive context buffer from region at %s\n", sender.c_str());
        status = 0;
        return;
    }
    ResMgrMachine* manager = dynamic_cast<ResMgrMachine*>(machine);
    // Done on arrival, before the record waits in the queue. A sender that is not a ResMgrMachine
    // skips this step, but its record is queued all the same.
    if (manager != nullptr) ResMgrDaemon::theResMgr->region_manager_update(manager);
    status = machine->queueLocalTransaction(new ForwardStartdInfoLocalTransaction(machine, data));
}

ForwardStartdInfoLocalTransaction::ForwardStartdInfoLocalTransaction(Machine* machine, datum* data)
    : LocalTransaction(ForwardStartdInfoTransaction, machine, data) {
    // The running transaction's route word tells the machines' decoding
    // (verify_content) that a region manager forwards them.
    origin = QV_XactRegMgr;
    destination = QV_XactResd;
}

void ForwardStartdInfoLocalTransaction::set_thread_control() { Thread::loseControl(); }

void ForwardStartdInfoLocalTransaction::do_command() {
    const char* label = "virtual void ForwardStartdInfoLocalTransaction::do_command()";
    datum* data = recordData();
    if (data == nullptr) {
        status = 0;
        return;
    }
    {
        // Kept for the relay: decoded here, not freed.
        QvStream record(data, XDR_DECODE);
        record.routeFlag(routeFlag());
        // Covers the whole decode, which looks up configured groups, and is released before the
        // forwards below are queued.
        SemaphoreConfig::lockConfigRead(label);
        status = forwardedstartdInfo(record);
        SemaphoreConfig::unlockConfig(label);
    }
    // The decode's status is not tested from here on: groups read before a failure are already
    // applied, so their start daemons still have to be announced.
    ResMgrDaemon* daemon = ResMgrDaemon::theResMgr;
    dprintfx(D_FULLDEBUG, "%s: Forwarding startd version to schedd daemons.\n", __PRETTY_FUNCTION__);
    Vector<ResMgrMachine*> schedds(0, 5);
    // The empty list stands for all active job-queue daemons, and flag 1 picks the start daemons
    // gathered since the last such call.
    daemon->forwardStartdUpdateInfoToSchedd(schedds, 1);
    dprintfx(D_FULLDEBUG, "%s: Forwarding startd update info to central manager daemon.\n", __PRETTY_FUNCTION__);
    // With no central manager known the destructor frees the bytes.
    if (daemon->centralManager() != nullptr)
        daemon->queueCollector(new ForwardStartdInfoOutboundTransaction(takeRecordData()));
}

int ForwardStartdInfoLocalTransaction::forwardedstartdInfo(QvStream& stream) {
    const char* label = "ForwardStartdInfoLocalTransaction::forwardedstartdInfo";
    std::vector<string> managed = RegionManagerInboundTransaction::regionsManagedBy(sendingMachine()->getName());
    string name;
    if (!stream.route(name)) {
        dprintfx(D_ALWAYS, "Unable to decode machine group name.\n");
        return 0;
    }
    // Each pass reads one group and then the next name. For "rack1", group, "END" the body runs
    // once; a record that starts with "END" applies nothing and returns 1.
    while (strcmpx(name.c_str(), "END") != 0) {
        dprintfx(D_MACHINE, "Receiving machine group %s.\n", peerText(name).c_str());
        QvMachineGroup* known = QvMachineGroup::find_machine_group(name.c_str());
        if (known == nullptr) dprintfx(D_ALWAYS, "ForwardStartdInfo: machine group %s not found.\n", peerText(name).c_str());
        // The group's own values stay the configuration's: the forward is
        // read into a group of its own, whose members' data go to the
        // machines (of a known group only).
        QvMachineGroup* forwarded = new QvMachineGroup;
        forwarded->get_ref(label);
        forwarded->setName(name.c_str());
        if (known != nullptr) {
            const string& manager = sendingMachine()->getName();
            // managed is captured by reference; it is a local of the whole function and so
            // outlives the decode of each group.
            forwarded->memberTarget([&managed, &manager](const string& member) -> QvMachine* {
                return RegionManagerInboundTransaction::managedMachine(member, managed, "ForwardStartdInfo",
                                                                       "start daemon information", manager);
            });
            // Only whether the group is known mattered, so the reference from the lookup is given
            // back here.
            known->rel_ref(label);
        }
        Element* into = forwarded;
        // route_decode() takes the pointer by reference and may put another object in it. The read
        // counts only if the members went into the group prepared above; another object is
        // discarded.
        int read = Element::route_decode(stream, into) && into == forwarded;
        if (into != forwarded) Element::discard(into);
        // Released before the result is tested, so the failing return does not leak the group.
        forwarded->rel_ref(label);
        if (!read) {
            dprintfx(D_ALWAYS, "Unable to decode machine group %s.\n", peerText(name).c_str());
            return 0;
        }
        if (!stream.route(name)) {
            dprintfx(D_ALWAYS, "Unable to decode machine group name.\n");
            return 0;
        }
    }
    return 1;
}

/*
 * Sends the resource manager the QvRegion of this machine's region and, if that release can
 * answer, follows it with a request for energy coefficients. The region is looked up anew in the
 * current cluster on each attempt, and status tells the caller how the attempt ended. The
 * follow-up is queued only after the record has gone out whole.
 */
#include "RegMgrnotifyRESDOutboundTransaction.h"

#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "RegMgrDaemon.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvRegion.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

RegMgrnotifyRESDOutboundTransaction::RegMgrnotifyRESDOutboundTransaction()
    : OutboundTransAction(RegMgrNotifyCmd, SockStream) {
    origin = QV_XactRegMgr;
    destination = QV_XactResd;
}

void RegMgrnotifyRESDOutboundTransaction::set_thread_control() { Thread::loseControl(); }

bool RegMgrnotifyRESDOutboundTransaction::asksForEnergy(int version) {
    // No header heard from the resource manager's host yet: it is taken to
    // be of this release.
    if (version == -1) version = QV_PROTOCOL_VERSION;
    // 229 gives false and 230 true; -1 has been replaced above, so it never counts as an old
    // release.
    return version >= FIRST_VERSION_WITH_ENERGY;
}

void RegMgrnotifyRESDOutboundTransaction::do_command() {
    const char* label = "virtual void RegMgrnotifyRESDOutboundTransaction::do_command()";
    dprintfx(D_COMMAND, "RegMgrnotifyRESDOutboundTransaction\n");
    RegMgrDaemon* daemon = RegMgrDaemon::theRegMgr;
    QvMachine* me = daemon->getmyQvMachine();
    // Without a machine record both names stay empty, which leads to the branch for an
    // unconfigured region.
    string my_name = me != nullptr ? me->getName() : string("");
    string region_of_mine = me != nullptr ? me->getMyRegion() : string("");
    QvCluster* cluster = QvConfig::this_cluster;
    QvRegion* region = cluster != nullptr && !region_of_mine.empty() ? cluster->getRegion(region_of_mine) : nullptr;
    dprintfx(D_FULLDEBUG, "%s: notify resource manager that %s is the manager of region %s\n", label,
             my_name.c_str(), region_of_mine.c_str());
    if (region == nullptr) {
        dprintfx(D_ALWAYS,
                 "RegMgrnotifyRESDOutboundTransaction: the region of this machine (\"%s\") is not configured: no "
                 "notice is sent.\n",
                 region_of_mine.c_str());
        // The status is that of ending the record, so an empty notice that went out counts as
        // delivered.
        status = endEmptyRecord();
        return;
    }
    stream->encode();
    Element* element = region;
    if (!(status = stream->route(element))) {
        dprintfx(D_ALWAYS, "RegMgrnotifyRESDOutboundTransaction: Failed to send QvRegion object.\n");
        // The lookup's reference is given back on this path too; past the routing the region is no
        // longer needed.
        region->rel_ref(label);
        return;
    }
    region->rel_ref(label);
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "RegMgrnotifyRESDOutboundTransaction: Failed to send endofrecord.\n");
        return;
    }
    if (asksForEnergy(stream->getCommonVersion())) {
        // The mark is set before the request is queued, so the request cannot run ahead of it. A
        // failed attempt returns earlier and does neither.
        daemon->energyRequested();
        daemon->queueResourceManager(new GetEnergyCoefficientsOutboundTransaction());
    }
}

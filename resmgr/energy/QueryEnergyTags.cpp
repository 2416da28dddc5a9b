/*
 * Serves a user's query for energy policy tags. The request is decoded into a QueryParms, its
 * selection is taken over into the command's own fields, and the daemon reads the matching tags
 * from the database before the first word of the answer is sent. The count therefore goes out
 * ahead of the tags it announces.
 */
#include "QueryEnergyTags.h"

#include "ResMgrDaemon.h"
#include "config/QvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "job/QvEnergyTag.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

void QueryEnergyTags::set_thread_control() { Thread::loseControl(); }

int QueryEnergyTags::validateFailure() {
    dprintfx(D_ALWAYS, "Validation check failed for Query, returning null step\n");
    stream->encode();
    send_ending_integer();
    return status;
}

void QueryEnergyTags::do_command() {
    const char* label = "virtual void QueryEnergyTags::do_command()";
    dprintfx(D_COMMAND, "@@@ QueryEnergyTags\n");
    QueryParms* parms = new QueryParms();
    parms->get_ref("QueryEnergyTags");
    stream->decode();
    Element* request = parms;
    // An unreadable request gets no answer, just status 0; the reference is dropped on this way
    // out too.
    if (!Element::route_decode(*stream, request) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "QueryEnergyTags cannot receive QueryParms.\n");
        parms->rel_ref("QueryEnergyTags");
        status = 0;
        return;
    }
    // Everything needed later is taken before rel_ref(), after which parms must not be used.
    CmdUserList = parms->user_list;
    CmdStepList = parms->step_list;
    CmdETagList = parms->etag_list;
    CmdUser = parms->user_name;
    CmdT = parms->flag;
    parms->rel_ref("QueryEnergyTags");
    const char* from = machine->getName().c_str();
    dprintfx(D_ALWAYS, "QueryEnergyTags: by %s from %s: start\n", peerText(CmdUser).c_str(), from);
    // The word set here is put back to 0 on both ways out below.
    stream->routeFlag(routeWord(QV_XactResd, QV_XactCommand, QueryEnergyTagCmd));
    stream->encode();
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr || !cluster->energyAwareEnabled()) {
        dprintfx(D_ALWAYS, "Error: %s: Energy aware has been disabled for this cluster.\n", label);
        // Negative, so the client cannot take it for a count, which is 0 or more.
        int disabled = -2;
        stream->route(disabled);
        send_ending_integer();
        stream->routeFlag(0);
        return;
    }
    ResMgrDaemon* daemon = ResMgrDaemon::theResMgr;
    ResMgrDaemon::EnergyTags tags = (CmdT & QUERY_ALL) ? daemon->readAllETagsFromDB()
                                                      : daemon->readETagsFromDB(CmdUserList, CmdETagList, CmdStepList);
    for (std::unique_ptr<QvEnergyTag>& tag : tags) tag->display_etag(1);
    int count = (int)tags.size();
    // With no match this sends 0, the loop sends nothing, and the ending integer follows directly.
    if (stream->route(count)) {
        int sent = 0;
        for (std::unique_ptr<QvEnergyTag>& tag : tags) {
            if (!tag->route(*stream)) {
                dprintfx(D_ALWAYS, "Error: %s: Failed to send energy tag.\n", label);
                break;
            }
            sent++;
        }
        if (sent > 0 && sent < count) {
            dprintfx(D_ALWAYS, "Error: %s: Not all energy tags were sent out.\n", label);
            stream->routeFlag(0);
        }
    }
    send_ending_integer();
    stream->routeFlag(0);
    dprintfx(D_ALWAYS, "QueryEnergyTags: by %s from %s: end\n", peerText(CmdUser).c_str(), from);
}

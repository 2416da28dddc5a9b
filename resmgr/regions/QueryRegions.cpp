/*
 * Answers a region query on the requester's stream: it decodes the parameters, writes the
 * configured regions one by one and closes with the ending integer. The parameters are held by one
 * reference from before the decoding until the reply is finished.
 */
#include "QueryRegions.h"

#include <memory>

#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvRegion.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/QueryParms.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void QueryRegions::set_thread_control() { Thread::loseControl(); }

void QueryRegions::do_command() {
    const char* label = "virtual void QueryRegions::do_command()";
    dprintfx(D_FULLDEBUG, "Got Query regions command\n");
    dprintfx(D_COMMAND, "@@@ QueryRegions\n");
    QueryParms* parms = new QueryParms();
    parms->get_ref(label);
    stream->decode();
    Element* into = parms;
    if (!Element::route_decode(*stream, into) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "QueryRegions cannot receive QueryParms.\n");
        parms->rel_ref(label);
        status = 0;
        return;
    }
    CmdT = parms->flag;
    stream->encode();
    stream->routeFlag(routeWord(QV_XactResd, QV_XactAPI, QueryRegionsCmd));
    // A bit test, so other flags may be set as well: 9 sends the regions, 8 does not. The unknown
    // case still falls through to the ending integer, which completes the reply.
    if ((CmdT & QUERY_ALL) == 0) {
        dprintfx(D_ALWAYS, "Unknown query regions command type\n");
    } else {
        QvCluster* cluster = QvConfig::this_cluster;
        std::vector<string> names;
        if (cluster != nullptr) names = cluster->get_region_list();
        for (const string& name : names) {
            QvRegion* region = cluster->getRegion(name);
            // A listed name that yields no region is passed over and the rest still go out.
            if (region == nullptr) continue;
            string shown;
            region->get_name(shown);
            dprintfx(D_FULLDEBUG, "qvrstatus: send region %s\n", shown.c_str());
            Element* sent = region;
            int ok = stream->route(sent);
            // Released before the result is looked at, so the failure path drops the reference
            // too.
            region->rel_ref(label);
            if (!ok) {
                dprintfx(D_ALWAYS, "Cannot send region %s\n", shown.c_str());
                stream->routeFlag(0);
                break;
            }
        }
        dprintfx(D_ALWAYS, "qvrstatus: All regions sent\n");
    }
    // Nothing in this method stores CmdUser, and while it is empty the integer is 0.
    send_ending_integer();
    stream->routeFlag(0);
    parms->rel_ref(label);
}

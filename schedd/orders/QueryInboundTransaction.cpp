/*
 * Receives a query's parameters, ties the request to its user and hands the stream to one of three
 * daemon methods picked by the flags. It passes itself along as well, and enableRoute decides from
 * the parameters that do_command stored. The object holds one reference on them until its
 * destructor. A request that fails before that choice is still answered with the ending integer.
 */
#include "QueryInboundTransaction.h"

#include "WmDaemon.h"
#include "fwork/QvStream.h"
#include "job/QueryParms.h"
#include "job/Step.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

QueryInboundTransaction::~QueryInboundTransaction() {
    // Null when do_command has not run.
    if (qu_parms != nullptr) qu_parms->rel_ref("QueryInboundTransaction");
}

void QueryInboundTransaction::do_command() {
    WmDaemon* daemon = WmDaemon::theWmDaemon;
    qu_parms = new QueryParms();
    // Referenced before decoding, so that the early returns below can leave the release to the
    // destructor.
    qu_parms->get_ref("QueryInboundTransaction");
    dprintfx(D_COMMAND, "@@@ Query\n");
    stream->decode();
    Element* parms = qu_parms;
    status = Element::route_decode(*stream, parms) && stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "QUERY: Cannot receive command parameters.\n");
        stream->encode();
        daemon->sendEndingInteger(*stream);
        return;
    }
    // The verified user, not the name and id the request carries.
    CmdUser = qu_parms->user_name;
    if (!initialize_for_usercommand(qu_parms)) {
        dprintfx(D_ALWAYS, "QUERY: Sender %s doesn't match userid %s for id %d.\n",
                 peerText(qu_parms->user_name).c_str(), userName().c_str(), qu_parms->user_id);
        stream->encode();
        daemon->sendEndingInteger(*stream);
        return;
    }
    int flags = qu_parms->flag;
    // A copy: userName() answers by value.
    string checked = userName();
    const char* user = checked.c_str();
    // The first match wins: flags 9 (all and user) take this branch, 6 (job and step ids) go to
    // queryIdCmd, and 0 falls through to the refusal.
    if (flags & QUERY_ALL) {
        dprintfx(D_JOB, "QUERY: Starting QUERY_ALL from user %d (%s).\n", qu_parms->user_id, user);
        daemon->queryAllCmd(*stream, this);
    } else if (flags & (QUERY_JOBID | QUERY_STEPID)) {
        dprintfx(D_JOB, "QUERY: Starting QUERY_ID from user %d (%s).\n", qu_parms->user_id, user);
        daemon->queryIdCmd(*stream, this);
    } else if (flags & QUERY_USER) {
        dprintfx(D_JOB, "QUERY: Starting QUERY from user %d (%s).\n", qu_parms->user_id, user);
        daemon->queryCmd(*stream, this);
    } else {
        dprintfx(D_ALWAYS, "QUERY: Unknown query command type.\n");
        stream->encode();
        daemon->sendEndingInteger(*stream);
    }
    dprintfx(D_JOB, "QUERY: Completed request from user %s.\n", user);
}

int QueryInboundTransaction::enableRoute(Element* element) {
    if (qu_parms == nullptr) return 1;
    int flags = qu_parms->flag;
    // A job id in the request switches the filter off: flags 6 return 1 here, so steps are
    // filtered for flags 4 but not for 6.
    if (flags & (QUERY_ALL | QUERY_JOBID | QUERY_USER)) return 1;
    if (!(flags & QUERY_STEPID)) {
        dprintfx(D_ALWAYS, "QUERY_ENABLE_ROUTE: Unknown query command type.\n");
        return 1;
    }
    // Whatever is not a step passes, so the filter drops steps alone; the type test also makes the
    // cast below valid.
    if (element == nullptr || element->sub_type() != QV_StepType) return 1;
    const string& id = static_cast<Step*>(element)->id();
    for (int i = 0; i < stepid_list.size(); i++)
        if (stepid_list[i] == id) return 1;
    return 0;
}

int QueryInboundTransaction::validateFailure() {
    stream->encode();
    int ack = 1;
    status = stream->route(ack) && stream->endofrecord(TRUE);
    if (status)
        dprintfx(D_JOB, "QUERY: Validation check failed, returning ack. \n");
    else
        dprintfx(D_ALWAYS, "QUERY: Unable to send ack. \n");
    return status;
}

/*
 * Asks a job-queue daemon for its multicluster objects and gathers them in one reply. The count
 * read first steers the rest: it sets how many objects are decoded and, with the daemon's version,
 * whether a version line is read. An unreadable count or object ends the attempt without a reply,
 * while a negative count runs on to the common end and is answered there.
 */
#include "QueryMClusterCmdOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "util/Dprintf.h"

namespace {
const char* const LABEL = RemoteQueryOutboundTransaction::REPLY_LABEL;
const char* const FUNCTION = "QueryMClusterCmdOutboundTransaction::do_command";
// The first version whose daemons send their version line.
const int VERSION_LINE_AFTER = 131;
}  // namespace

QueryMClusterCmdOutboundTransaction::QueryMClusterCmdOutboundTransaction(QueryParms* parms)
    : RemoteQueryOutboundTransaction(QueryMClusterCmd, parms, 5, "Schedd") {
    destination = QV_XactSchedd;
}

ReturnData* QueryMClusterCmdOutboundTransaction::makeReply() { return newReply<QMclusterReturnData>(); }

void QueryMClusterCmdOutboundTransaction::do_command() {
    transaction_rc = 0;
    dprintfx(D_MULTICLUSTER, "(MUSTER)%s: Sending query mcluster request to Schedd.\n", FUNCTION);
    if (!sendParms(FUNCTION)) return;
    stream->decode();
    int count = 0;
    if (!stream->route(count) || !stream->skiprecord()) {
        note(FUNCTION, true, 2539855,
             "%s2539-855 The remote Schedd cannot receive acknowledgement from the Schedd. Will Retry.\n",
             header.c_str());
        status = 0;
        return;
    }
    QMclusterReturnData* reply = newReply<QMclusterReturnData>();
    // For a count of -1 the loop below does not run and the version line is not read, so the reply
    // goes out with -5 and an empty list.
    if (count < 0) {
        note(FUNCTION, true, 2539856,
             "%s2539-856 A bad ack (<0) was received while reading the MCluster objects from the Schedd.\n",
             header.c_str());
        transaction_rc = -5;
    }
    for (int i = 0; i < count; i++) {
        Element* element = nullptr;
        // The pointer stays null both when decoding fails and when the object is of another kind,
        // so one test covers both.
        QvMCluster* cluster = nullptr;
        if (Element::route_decode(*stream, element)) cluster = dynamic_cast<QvMCluster*>(element);
        if (cluster == nullptr) {
            Element::discard(element);
            note(FUNCTION, true, 2539859, "%s2539-859 The %s route from the %s failed. Will retry.\n",
                 header.c_str(), "QvMCluster", target_word);
            // Objects already gathered go with the reply: if the second of three fails, the first
            // is not sent either.
            reply->rel_ref(LABEL);
            status = 0;
            return;
        }
        reply->mcluster_list.append(cluster, LABEL);
    }
    // Version 131 is not asked for the line, 132 is. A count of 0 still leads to the read, and an
    // empty line is only logged, without failing the query.
    if (count >= 0 && remoteVersion() > VERSION_LINE_AFTER) {
        stream->route(reply->gw_schedd_version);
        if (reply->gw_schedd_version.length() == 0)
            dprintfx(D_MULTICLUSTER, "(MUSTER)%s:  Error receiving version\n", FUNCTION);
    }
    // A bad count is answered as it is, never tried again.
    status = stream->skiprecord();
    // Replaces the result of the record's end, so a bad count finishes the query whatever that
    // read returned.
    if (count < 0) status = 1;
    sendReply(reply, debug_messages.length() > 0);
    reply->rel_ref(LABEL);
}

/*
 * Decides whether a request to delete energy tags may run, and acknowledges the outcome with one
 * integer. do_command reads the whole record first, then checks that the feature is on, then asks
 * mayDelete, and only then lets the daemon touch its database. A record it cannot read ends with
 * status 0 and no acknowledgement.
 */
#include "RmDeleteETagCmdInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "config/QvCluster.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"
#include "util/PeerText.h"

bool RmDeleteETagCmdInboundTransaction::mayDelete(const NetRecordStream& stream, const string& user) {
    // Tested before either grant below, so an administrator on a connection whose identity is not
    // verified is refused as well.
    if (stream.identityState() != NetRecordStream::IDENTITY_VERIFIED) return false;
    if (QvNetProcess::verify_sec_admin(stream)) return true;
    // Without the emptiness test, a peer with an empty user name would match a request that names
    // nobody.
    return !user.empty() && stream.userName() == user;
}

void RmDeleteETagCmdInboundTransaction::do_command() {
    const char* label = "virtual void RmDeleteETagCmdInboundTransaction::do_command()";
    dprintfx(D_FULLDEBUG, "DeleteEnergyTagCmd: begin.\n");
    string user_name, job_id, etag_name;
    long long deadline = 0;
    stream->decode();
    const char* missing = nullptr;
    // The first field that fails ends the chain, so the log names that one.
    if (!stream->route(user_name)) missing = "user_name";
    else if (!stream->route(job_id)) missing = "job_id";
    else if (!stream->route(etag_name)) missing = "etag_name";
    else if (!stream->route(deadline) || !stream->skiprecord()) missing = "deadline";
    if (missing != nullptr) {
        dprintfx(D_ALWAYS, "%s: Error receiving %s. \n", label, missing);
        status = 0;
        return;
    }
    int result;
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr || !cluster->energyAwareEnabled()) {
        dprintfx(D_ALWAYS, "%s: Energy aware has been disabled for this cluster.\n", label);
        result = -2;
    } else if (!mayDelete(*stream, user_name)) {
        dprintfx(D_ALWAYS, "%s: %s from %s may not delete the energy tags of user \"%s\".\n", label,
                 stream->userName().empty() ? "an unverified user" : stream->userName().c_str(),
                 machine != nullptr ? machine->getName().c_str() : "(unknown)", peerText(user_name).c_str());
        result = -1;
    } else {
        result = ResMgrDaemon::theResMgr->removeETagsFromDB(user_name, etag_name, job_id, deadline);
    }
    status = send_ack(result);
    dprintfx(D_FULLDEBUG, "DeleteEnergyTagCmd: end.\n");
}

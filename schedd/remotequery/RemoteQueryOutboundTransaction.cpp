/*
 * Carries a query on to a peer of this cluster and sends the outcome back to the cluster it came
 * from. An attempt calls sendParms to write the parameters as one record, and a failure there
 * leaves its text in the log and usually in debug_messages. reInit then decides between another
 * attempt and giving up, and giving up passes through sendGiveUp to sendReply. The texts, the
 * return code and the parameter reference last across attempts, so the final reply can report
 * earlier failures too.
 */
#include "RemoteQueryOutboundTransaction.h"

#include <cstdarg>

#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/QueryParms.h"
#include "job/RemoteCmdParms.h"
#include "job/ReturnData.h"
#include "util/Dprintf.h"

namespace {
// Shared with newReply, so that the reference taken there is released under the same label in
// sendGiveUp.
const char* const REF_LABEL = RemoteQueryOutboundTransaction::REPLY_LABEL;
// The catalog set of these texts; a text's number is its id's last three
// digits less 825.
const int CATALOG_SET = 57;
}  // namespace

string makeQueryDebugHeader(RemoteCmdParms* parms) {
    string out;
    if (parms == nullptr) return out;
    // Without a named target host the last "->[host]" part is left out, rather than shown as empty
    // brackets.
    if (parms->hostlist_hostname.length() == 0)
        dprintfToBuf(out, D_ALWAYS, "[%s]->[%s:%s]->[%s:%s]", parms->orig_host_name.c_str(),
                     parms->orig_cluster.c_str(), parms->local_outbound_schedd.c_str(),
                     parms->remote_cluster.c_str(), parms->remote_inbound_schedd.c_str());
    else
        dprintfToBuf(out, D_ALWAYS, "[%s]->[%s:%s]->[%s:%s]->[%s]", parms->orig_host_name.c_str(),
                     parms->orig_cluster.c_str(), parms->local_outbound_schedd.c_str(),
                     parms->remote_cluster.c_str(), parms->remote_inbound_schedd.c_str(),
                     parms->hostlist_hostname.c_str());
    return out;
}

RemoteQueryOutboundTransaction::RemoteQueryOutboundTransaction(int code, QueryParms* parms, int retries,
                                                               const char* target)
    : OutboundTransAction(code, SockStream), query_parms(parms), retry_max(retries), target_word(target) {
    origin = QV_XactSchedd;
    destination = QV_XactCM;
    query_parms->get_ref(REF_LABEL);
}

RemoteQueryOutboundTransaction::~RemoteQueryOutboundTransaction() { query_parms->rel_ref(REF_LABEL); }

RemoteCmdParms& RemoteQueryOutboundTransaction::route() const { return *query_parms->remoteCmdParms(); }

void RemoteQueryOutboundTransaction::note(const char* function, bool keep, int id, const char* format, ...) {
    string text;
    va_list args;
    va_start(args, format);
    // The id picks the catalog text: 2539853 gives 853 - 825 = 28.
    vdprintfToBuf(text, D_ALWAYS | D_CATALOG, CATALOG_SET, id % 1000 - 825, format, args);
    va_end(args);
    // The finished text goes in as an argument, so a percent sign in a host name is not read as a
    // format.
    dprintfx(D_ALWAYS, "(MUSTER) %s: %s", function, text.c_str());
    if (keep) debug_messages += text;
}

bool RemoteQueryOutboundTransaction::sendParms(const char* function, bool keep_eor) {
    if (with_header) header = makeQueryDebugHeader(&route()) + ": ";
    stream->encode();
    Element* parms = query_parms;
    // The assignment leaves 0 in status on failure, as the false return promises.
    if (!(status = stream->route(parms))) {
        note(function, true, 2539853, "%s2539-853 The remote Schedd cannot send parameters to the %s. Will Retry.\n",
             header.c_str(), target_word);
        return false;
    }
    if (!(status = stream->endofrecord(TRUE))) {
        note(function, keep_eor, 2539854, "%s2539-854 An error occurred sending endofrecord. Will Retry.\n",
             header.c_str());
        return false;
    }
    return true;
}

void RemoteQueryOutboundTransaction::sendReply(ReturnData* reply, bool with_messages) {
    RemoteCmdParms& parms = route();
    reply->data_type = FINAL_DATA;
    reply->return_code = transaction_rc;
    reply->dest_host_name = parms.orig_host_name;
    reply->socket_port = parms.socket_port;
    if (with_messages) reply->messages(debug_messages);
    QvNetProcess::sendReturnData(reply, parms.orig_cluster, parms.local_outbound_schedd);
}

void RemoteQueryOutboundTransaction::sendGiveUp() {
    ReturnData* reply = makeReply();
    // The reply is sent before this method drops the reference that makeReply gave it.
    sendReply(reply);
    reply->rel_ref(REF_LABEL);
}

OutboundTransAction::ReInitRC_t RemoteQueryOutboundTransaction::reInit(int) {
    retry_count++;
    // With retry_max 2, the first two calls return RETRY; the third makes the count 3 and gives
    // up, and the text reports 3 times.
    if (retry_count <= retry_max) return RETRY;
    // A code already set by an attempt is more specific, so -9 replaces only 0.
    if (transaction_rc == 0 && !keepsCodeOnGiveUp()) transaction_rc = -9;
    // The header is still empty if no attempt got as far as sendParms.
    if (with_header && header.length() == 0) header = makeQueryDebugHeader(&route()) + ": ";
    // This must come before sendGiveUp, which copies debug_messages into the reply.
    note("reInit", true, 2539858, "%s2539-858 The remote Schedd tried to send the remote request to the %s %d times. "
                                  "Giving up.\n",
         header.c_str(), target_word, retry_count);
    sendGiveUp();
    return DEQUEUE;
}

/*
 * Sends a request without a body, then reads the user name and the environment strings from the
 * same stream and hands both to the caller through the references taken at construction. A reply
 * that fails part-way leaves envp as it was, though uname may already have changed.
 */
#include "QueryUserEnvOutboundTransaction.h"

#include <cstring>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/StringArray.h"
#include "util/Dprintf.h"

QueryUserEnvOutboundTransaction::QueryUserEnvOutboundTransaction(const char**& envp, string& uname)
    : OutboundTransAction(QueryUserEnvCmd, SockStream), envp(envp), uname(uname) {
    origin = QV_XactCommand;
    destination = QV_XactStarter;
}

void QueryUserEnvOutboundTransaction::do_command() {
    status = stream->endofrecord(TRUE);
    if (!status) return;
    stream->decode();
    std::vector<string> entries;
    status = stream->route(uname);
    if (status) status = xdr_stringarray(*stream, entries);
    if (status) status = stream->skiprecord();
    if (!status) return;
    // One slot more than the entries, for the closing null, so an empty list still gives a
    // non-null envp.
    const char** made = new const char*[entries.size() + 1];
    for (size_t i = 0; i < entries.size(); i++) {
        made[i] = strdup(entries[i].c_str());
        dprintfx(D_FULLDEBUG | D_NOHEADER, "%s: %s.\n", __PRETTY_FUNCTION__, made[i]);
    }
    made[entries.size()] = nullptr;
    envp = made;
}

OutboundTransAction::ReInitRC_t QueryUserEnvOutboundTransaction::reInit(int) {
    retryCount += 1;
    string text;
    text.sprintf("%s: Tranaction failed %d times. ", __PRETTY_FUNCTION__, retryCount);
    // With retryMax at 3, failures one to three return RETRY and the fourth returns DEQUEUE.
    if (retryCount > retryMax) {
        dprintfx(D_FULLDEBUG, "%s Giving up.\n", text.c_str());
        return DEQUEUE;
    }
    dprintfx(D_FULLDEBUG, "%s Retrying.\n", text.c_str());
    return RETRY;
}

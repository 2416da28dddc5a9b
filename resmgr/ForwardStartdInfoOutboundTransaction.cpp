/*
 * Sends two parallel lists, host names and protocol versions, as one record. The constructor fills
 * the transaction's own lists, and do_command later routes the names, then the versions, then the
 * end of record, stopping at the first failure with status 0.
 */
#include "ForwardStartdInfoOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
const int FIRST_VERSION_WITH_STARTD_VERSIONS = 220;
}

ForwardStartdInfoOutboundTransaction::ForwardStartdInfoOutboundTransaction(Vector<string>& names,
                                                                           Vector<int>& versions)
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream), _mach_list(0, 5), _protocol_list(0, 5) {
    // Each loop runs to its own vector's size and the lengths are not compared, so the caller must
    // pass vectors that match index for index.
    for (int i = 0; i < names.size(); i++) _mach_list.insert(names[i]);
    for (int i = 0; i < versions.size(); i++) _protocol_list.insert(versions[i]);
}

void ForwardStartdInfoOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void ForwardStartdInfoOutboundTransaction::do_command() {
    // Set before the version test so that an older peer counts as success: version 219 returns
    // with status 1 and nothing sent, 220 gets both lists.
    status = 1;
    if (stream->peerVersion() < FIRST_VERSION_WITH_STARTD_VERSIONS) {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: the job-queue daemon speaks version %d: nothing sent.\n",
                 stream->peerVersion());
        return;
    }
    stream->encode();
    if (!(status = stream->route(_mach_list))) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send _mach_list.\n");
        return;
    }
    if (!(status = stream->route(_protocol_list))) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send _protocol_list.\n");
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
}

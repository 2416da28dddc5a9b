/*
 * Sends start daemon information in one of two forms, chosen by the constructor and told apart
 * afterwards by whether data is null. With data null, do_command() writes the name and version
 * lists to the stream; otherwise relay() writes the stored bytes. Both end an empty record when
 * the receiver's version is too low, and reInit() applies a different retry rule to each form.
 */
#include "ForwardStartdInfoOutboundTransaction.h"

#include <cstdlib>

#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

namespace {
// Used for both forms: the lists test the stream's peer version against it, the relay the central
// manager's last known version. 219 is refused and 220 accepted.
const int FIRST_VERSION_WITH_STARTD_VERSIONS = 220;
}

ForwardStartdInfoOutboundTransaction::ForwardStartdInfoOutboundTransaction(Vector<string>& names,
                                                                           Vector<int>& versions)
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream), _mach_list(0, 5), _protocol_list(0, 5) {
    // Each transaction fills lists of its own, because the caller passes the same two local
    // vectors for every job-queue daemon and they are gone once it returns.
    for (int i = 0; i < names.size(); i++) _mach_list.insert(names[i]);
    for (int i = 0; i < versions.size(); i++) _protocol_list.insert(versions[i]);
}

ForwardStartdInfoOutboundTransaction::ForwardStartdInfoOutboundTransaction(datum* relayed)
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream), data(relayed), _mach_list(0, 5),
      _protocol_list(0, 5) {
    origin = QV_XactResd;
    destination = QV_XactCM;
}

ForwardStartdInfoOutboundTransaction::~ForwardStartdInfoOutboundTransaction() {
    if (data != nullptr) {
        // The bytes came from malloc and the holder from new, so each needs its own way of
        // freeing.
        free(data->dptr);
        delete data;
    }
}

void ForwardStartdInfoOutboundTransaction::set_thread_control() { Thread::loseControl(); }

// Decides what follows a failed attempt. The list form is retried without limit. The relay counts
// down from 3: the first two failures leave 2 and 1 and give RETRY, the third leaves 0 and gives
// DEQUEUE. The attempt count passed in is ignored.
OutboundTransAction::ReInitRC_t ForwardStartdInfoOutboundTransaction::reInit(int) {
    if (data == nullptr) return RETRY;
    _retries--;
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: the relay to the central manager failed; %d attempts left.\n", _retries);
    return _retries > 0 ? RETRY : DEQUEUE;
}

void ForwardStartdInfoOutboundTransaction::do_command() {
    // Starts as success because the paths that send nothing assign no status of their own here.
    status = 1;
    if (data != nullptr) {
        relay();
        return;
    }
    if (stream->peerVersion() < FIRST_VERSION_WITH_STARTD_VERSIONS) {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: the job-queue daemon speaks version %d: nothing sent.\n",
                 stream->peerVersion());
        endEmptyRecord();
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

void ForwardStartdInfoOutboundTransaction::relay() {
    QvNetProcess* process = QvNetProcess::theQvNetProcess;
    Machine* cm = process != nullptr ? process->centralManager() : nullptr;
    // An unknown central manager is treated like one that is too old: the record is ended empty
    // and the bytes are not sent.
    if (cm == nullptr || cm->getLastKnownVersion() < FIRST_VERSION_WITH_STARTD_VERSIONS) {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: the central manager takes no start daemon information: nothing "
                              "relayed.\n");
        endEmptyRecord();
        return;
    }
    dprintfx(D_ALWAYS, "Forwarding startd info to CM\n");
    stream->encode();
    if (!(status = stream->route(*data))) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send datum.\n");
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
}

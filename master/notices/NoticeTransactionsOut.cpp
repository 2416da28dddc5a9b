/*
 * Sends a manager's name as one encoded stream record and, for the notices built with a latch,
 * notes the version of the peer at the other end. Sending comes first, then recording in the
 * region or the master, and the latch hears of the notice only from its destructor. A sender woken
 * by the latch therefore finds the versions already recorded.
 */
#include "NoticeTransactionsOut.h"

#include "Master.h"
#include "VersionLatch.h"
#include "config/QvRegion.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

NoticeStreamOut::NoticeStreamOut(int code, const string& manager, const char* unsendable)
    : OutboundTransAction(code, SockStream), manager(manager), unsendable(unsendable) {
    origin = QV_XactMaster;
    destination = QV_XactMaster;
}

void NoticeStreamOut::set_thread_control() { Thread::loseControl(); }

void NoticeStreamOut::do_command() {
    stream->encode();
    // A name that cannot be encoded leaves status 0 and the record unended; otherwise status is
    // whatever ending the record returned.
    if (!stream->route(manager)) {
        dprintfx(D_ALWAYS, "%s", unsendable);
        status = 0;
        return;
    }
    status = stream->endofrecord(TRUE);
    dprintfx(D_STREAM, "%s, fd = %d.\n", __PRETTY_FUNCTION__, stream->fileDesc() ? stream->fileDesc()->fd() : -1);
}

// The limit is this object's own counter, not the argument. It starts at 1, so the first call
// answers RETRY and the second DEQUEUE; an active shutdown answers DEQUEUE at once.
OutboundTransAction::ReInitRC_t NoticeStreamOut::reInit(int) {
    Master* master = Master::theMaster;
    if (master && master->shuttingDown() == Master::SHUTDOWN_ACTIVE) {
        dprintfx(D_ALWAYS, "%s: Shutdown in progress, transaction will not be retried.\n", __PRETTY_FUNCTION__);
        return DEQUEUE;
    }
    return retries_left-- > 0 ? RETRY : DEQUEUE;
}

template <class Notice>
VersionRecordingOut<Notice>::VersionRecordingOut(const string& manager, QvRegion* region, VersionLatch* latch,
                                                 const char* latch_name)
    : Notice(manager), region(region), latch(latch), latch_name(latch_name) {
    // The notice may wait in a queue after its creator has let go of the region, so it keeps its
    // own reference until the destructor.
    if (region) region->get_ref(__PRETTY_FUNCTION__);
}

template <class Notice>
VersionRecordingOut<Notice>::~VersionRecordingOut() {
    // The latch must not be touched after noticeGone(), since the last notice to go may free it.
    if (latch) {
        dprintfx(D_LOCK, "%s: releasing %s.\n", __PRETTY_FUNCTION__, latch_name);
        latch->noticeGone();
    }
    if (region) {
        region->rel_ref(__PRETTY_FUNCTION__);
        region = nullptr;
    }
}

template <class Notice>
void VersionRecordingOut<Notice>::do_command() {
    Notice::do_command();
    // Recorded whether or not the name went out: the version is the
    // connection's.
    if (latch == nullptr) return;
    int version = this->remoteVersion();
    // -1 means no version is known, so the oldest one recorded stays as it was.
    if (version == -1) return;
    if (region) {
        region->oldestRegMgrVersion(version);
    } else if (Master::theMaster) {
        Master::theMaster->oldestRESDVersion(version);
    }
}

// The member bodies are visible only here, and the header declares these two instantiations
// extern. Another notice type needs a line in both places.
template class VersionRecordingOut<CMnotifyStreamCommandOut>;
template class VersionRecordingOut<RESDnotifyStreamCommandOut>;

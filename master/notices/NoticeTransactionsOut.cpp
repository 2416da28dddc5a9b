#include "NoticeTransactionsOut.h"

#include "Master.h"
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
    if (!stream->route(manager)) {
        dprintfx(D_ALWAYS, "%s", unsendable);
        status = 0;
        return;
    }
    status = stream->endofrecord(TRUE);
    dprintfx(D_STREAM, "%s, fd = %d.\n", __PRETTY_FUNCTION__, stream->fileDesc() ? stream->fileDesc()->fd() : -1);
}

OutboundTransAction::ReInitRC_t NoticeStreamOut::reInit(int) {
    Master* master = Master::theMaster;
    if (master && master->shuttingDown() == Master::SHUTDOWN_ACTIVE) {
        dprintfx(D_ALWAYS, "%s: Shutdown in progress, transaction will not be retried.\n", __PRETTY_FUNCTION__);
        return DEQUEUE;
    }
    return retries_left-- > 0 ? RETRY : DEQUEUE;
}

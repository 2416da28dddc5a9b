/*
 * Closes the current record without adding a body, then on an SSL stream passes the descriptor to
 * the shutdown hook if one is set.
 */
#include "fwork/EOTCmd.h"

#include "fwork/QvStream.h"
#include "thread/Thread.h"

std::atomic<EOTCmd::SslShutdown> EOTCmd::sslShutdownHook{nullptr};

void EOTCmd::set_thread_control() { Thread::loseControl(); }

void EOTCmd::do_command() {
    if (stream == nullptr) {
        status = 0;
        return;
    }
    status = stream->endofrecord(TRUE);
    if (stream->securityMethod() == SEC_SSL) {
        SslShutdown shutdown = sslShutdownHook.load();
        if (shutdown != nullptr) shutdown(stream->fileDesc());
    }
}

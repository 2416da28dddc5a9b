#include "SpawnMpichTaskTransaction.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "StepRequest.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

// The acknowledgements of a starter that took the connection.
const int MASTER_STARTER_ACK = 1;
const int SLAVE_STARTER_ACK = 0;

bool knownFailure(int code) { return code == -7 || code == -8 || code == -9; }

}  // namespace

SpawnMpichTaskTransaction::SpawnMpichTaskTransaction(const char* step, const char* text, int flag)
    : OutboundTransAction(SpawnMpichParallelTaskCmd, SockStream), step_id(step ? step : ""),
      command(text ? text : ""), stdio_flag(flag) {
    origin = QV_XactAPI;
    destination = QV_XactStartd;
}

SpawnMpichTaskTransaction::~SpawnMpichTaskTransaction() {
    if (descriptor >= 0) close(descriptor);
}

int SpawnMpichTaskTransaction::takeDescriptor() {
    int fd = descriptor;
    descriptor = -1;
    return fd;
}

bool SpawnMpichTaskTransaction::readCode(int& code) {
    FileDesc* fd = stream->fileDesc();
    if (fd == nullptr) return false;
    // One record of one fragment holding one XDR int.
    unsigned char bytes[8];
    for (size_t got = 0; got < sizeof(bytes);) {
        ssize_t n = fd->read(bytes + got, sizeof(bytes) - got);
        if (n <= 0) return false;
        got += (size_t)n;
    }
    unsigned mark = (unsigned)bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    if (mark != (0x80000000u | 4u)) return false;
    code = (int)((unsigned)bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7]);
    return true;
}

void SpawnMpichTaskTransaction::do_command() {
    QvStream& s = *stream;
    int ack = 0;
    status = askForStep(s, step_id, ack);
    if (!status) return;
    if (ack != MASTER_STARTER_ACK && ack != SLAVE_STARTER_ACK) {
        // The start daemon's -8, or a starter that refused before taking
        // the request (the step has ended there).
        outcome = knownFailure(ack) ? ack : -2;
        return;
    }
    s.encode();
    int pid = (int)getpid();
    status = (ack != MASTER_STARTER_ACK || s.route(pid)) && s.route(command) && s.route(stdio_flag) &&
             s.endofrecord(TRUE);
    if (!status) return;
    int code = 0;
    if (s.inputBuffered()) {
        // The starter sent more than its acknowledgement before our
        // request: its code is read the ordinary way.
        s.decode();
        status = s.route(code) && s.skiprecord();
    } else {
        status = readCode(code);
    }
    if (!status) return;
    if (code != 0) {
        outcome = knownFailure(code) ? code : -2;
        return;
    }
    descriptor = fcntl(s.get_fd(), F_DUPFD_CLOEXEC, 3);
    if (descriptor < 0) {
        dprintfx(D_ALWAYS, "The connection of the task of step %s could not be kept: errno %d.\n", step_id.c_str(),
                 errno);
        status = 0;
        return;
    }
    outcome = descriptor;
    // The connection is the task's now: no end-of-transmission on it.
    status = 0;
}

/*
 * Sends the step id, reads the found flag and then receives the file into `exec_name`. The file is
 * opened only after a nonzero flag, so a refusal leaves whatever is at the path alone. Each
 * failure leaves `status` at 0, and a further attempt opens the file afresh and empties it,
 * dropping any partial data.
 */
#include "GetExecutableOutboundTransaction.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "job/Step.h"
#include "util/Dprintf.h"

// Emptied when it exists: a longer stale file would keep its tail.
const int GetExecutableOutboundTransaction::OPEN_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

GetExecutableOutboundTransaction::GetExecutableOutboundTransaction(JobMgr* mgr, Step* step, const string& run_dir,
                                                                   const string& exec_name, string* msg)
    : StarterOutboundTransaction(SendExecutableCmd, 3),
      job_mgr(mgr),
      step(step),
      run_dir(run_dir),
      exec_name(exec_name),
      msg(msg) {
    destination = QV_XactSchedd;
}

// Releases a descriptor still held; do_command() sets `fd` to null after its own delete, so it is
// not freed twice.
GetExecutableOutboundTransaction::~GetExecutableOutboundTransaction() { delete fd; }

void GetExecutableOutboundTransaction::do_command() {
    // Without a step an empty id is sent.
    string step_id = step != nullptr ? step->id() : string();
    const char* id = step_id.c_str();
    dprintfx(D_ALWAYS, "%s Sending request for executable to Schedd\n", id);
    stream->encode();
    status = stream->route(step_id);
    if (status) status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s GetExecutable failed, could not send job step id to Schedd, errno=%d.\n", id, errno);
        return;
    }

    stream->decode();
    int found = 0;
    status = stream->route(found);
    // Finishes the flag's record, so that the file is read from the start of the next one.
    if (status) status = stream->skiprecord();
    if (!status) {
        dprintfx(D_ALWAYS, "%s Could not receive ack of step id from the Schedd, errno=%d.\n", id, errno);
        return;
    }
    if (found == 0) {
        dprintfx(D_ALWAYS, "%s Schedd could not locate executable for step, %s.\n", id, id);
        // The flag was received without error, so `status` must be cleared for the attempt to
        // count as failed.
        status = 0;
        return;
    }

    fd = FileDesc::open(exec_name.c_str(), OPEN_FLAGS, OPEN_MODE);
    if (fd == nullptr) {
        // Saved at once, since the calls that build the message may change errno.
        int error = errno;
        if (msg != nullptr)
            dprintfToBuf(*msg, D_ALWAYS, 1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                         dprintf_command(), exec_name.c_str(), OPEN_FLAGS, error, strerror(error));
        open_failure = 1;
        status = 0;
        return;
    }
    open_failure = 0;
    dprintfx(D_FULLDEBUG, "%s Opened executable file, %s\n", id, exec_name.c_str());
    long long bytes;
    {
        // The inner block ends the NetFile before the descriptor it was given is deleted.
        NetFile file(exec_name, fd, *stream);
        bytes = file.receive();
    }
    delete fd;
    fd = nullptr;
    if (bytes < 0) {
        dprintfx(D_ALWAYS, "%s Error receiving executable file, errno =%d.\n", id, errno);
        status = 0;
        return;
    }
    string count;
    count.sprintf("%lld", bytes);
    dprintfx(D_FULLDEBUG, "%s Received executable file, received %s bytes.\n", id, count.c_str());
    // The attempt succeeds only if the record's end can be reached too, even with all the bytes
    // written.
    status = stream->skiprecord();
}

/*
 * Asks the start daemon of a host to run a command for a job step and returns either a connected
 * descriptor to that task or an error code. The request travels as a transaction queued on the
 * machine. Its outcome and descriptor are read back from the transaction object once the queue
 * call returns.
 */
#include "api/QvSpawnMpich.h"

#include <fcntl.h>

#include "SpawnMpichTaskTransaction.h"
#include "api/ApiProcess.h"
#include "fwork/Machine.h"
#include "util/Dprintf.h"
#include "util/QvError.h"

int qv_spawn_mpich_task(const char* host, const char* step_id, const char* command, int stdio_flag) {
    if (host == nullptr || step_id == nullptr || command == nullptr) return QV_SPAWN_COMM_ERROR;
    ApiProcess* process = nullptr;
    try {
        process = ApiProcess::create(1);
    } catch (QvError* e) {
        e->explain(D_ALWAYS);
        delete e;
        return QV_SPAWN_COMM_ERROR;
    }
    Machine* machine = Machine::get_machine(host);
    if (machine == nullptr) return QV_SPAWN_COMM_ERROR;
    int port = process->configuredInt("STARTD_STREAM_PORT", 9611);
    SpawnMpichTaskTransaction* t = new SpawnMpichTaskTransaction(step_id, command, stdio_flag);
    // This reference must outlast result() and takeDescriptor(): the destructor closes a
    // descriptor nobody took.
    t->get_ref("qv_spawn_mpich_task");
    Machine::queueTransaction(machine, "start daemon", port, t, SockStream, 0);
    int result = t->result();
    // A duplicated descriptor is 3 or higher, so a result above 0 is one; a code such as -8 leaves
    // fd at -1 and is returned unchanged.
    int fd = result > 0 ? t->takeDescriptor() : -1;
    t->rel_ref("qv_spawn_mpich_task");
    if (fd < 0) return result > 0 ? QV_SPAWN_COMM_ERROR : result;
    // The queue's copy is closed: the descriptor's flags are the caller's.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void qv_spawn_mpich_error(const char* text) {
    if (text != nullptr) dprintfx(D_ALWAYS, "%s", text);
}

// The task spawn calls of the query interface, for the programs of a
// running MPICH step (qvspawn): one task of the step started on a host by
// the step's starter there, reached through the host's start daemon, which
// passes the connection on only for the step's owner or an administrator.
// The requests carry the caller's own credential.
#ifndef QV_API_QV_SPAWN_MPICH_H
#define QV_API_QV_SPAWN_MPICH_H

// What qv_spawn_mpich_task returns besides a descriptor.
enum {
    QV_SPAWN_COMM_ERROR = -2,      // no exchange with the start daemon
    QV_SPAWN_ALL_STARTED = -7,     // every task of the step has started there
    QV_SPAWN_STEP_NOT_FOUND = -8,  // the step is not there (or not the caller's)
    QV_SPAWN_STEP_ENDED = -9       // the step has already terminated there
};

// Asks the start daemon of `host` (STARTD_STREAM_PORT) to have the starter
// of step `step_id` start `command` as one task, with its standard streams
// on the connection when `stdio_flag` is not 0. A descriptor above 0 (the
// caller's, close-on-exec, blocking) from which the task's output is read
// until the task ends, or one of the codes above.
int qv_spawn_mpich_task(const char* host, const char* step_id, const char* command, int stdio_flag);

// Takes the text of a spawn failure: written to the library's log.
void qv_spawn_mpich_error(const char* text);

#endif

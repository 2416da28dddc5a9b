// The spool move call of the query interface: every job of a failed
// job-queue daemon's spool sent to a running job-queue daemon, which takes
// each over and reports its outcome to a listener of this call.
#ifndef QV_API_QVR_MOVE_SPOOL_H
#define QV_API_QVR_MOVE_SPOOL_H

class QvError;
class QvrHandle;

enum qvr_move_spool_data { QVR_MOVE_SPOOL_JOBS = 0 };

// The move parameters: a NULL-terminated list of exactly one host (the
// running daemon's), the failed daemon's spool directory and a field the
// caller sets to 0.
struct QvrMoveSpoolParms {
    char** host_list;
    char* spool_directory;
    int reserved;
};

struct QvrMoveSpoolRequest {
    QvrMoveSpoolParms* parms;
    int data;  // QVR_MOVE_SPOOL_JOBS
};

// Told each job's outcome: its id, 0 when it was moved (else the daemon's
// code, -1 when no result came), and a message object the callback may
// read during the call only.
typedef void (*QvrMoveSpoolCallback)(char* job_id, int rc, QvError* message);

// Moves the jobs in store order. The caller must be an administrator
// (QUIVR_ADMIN). The spool's job store is opened as its writer, so a spool
// a running daemon holds is refused. A job the target reports moved, or
// already held under its id, leaves the failed spool (its record and
// files), so a second run does not send it again. 0 when every job was
// moved; otherwise -1 and *error a new QvError (the count of the jobs not
// moved, or why none could be sent), which the caller explains and deletes.
int qvr_move_spool(QvrHandle* handle, QvrMoveSpoolRequest* request, QvrMoveSpoolCallback callback,
                   QvError** error);

#endif

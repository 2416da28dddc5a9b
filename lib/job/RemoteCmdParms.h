// The routing data of a command forwarded to another cluster: where it
// came from, where it goes and who waits for its result. Owned by the
// parameters or update that carries it (deleted with them); guarded by
// their holder.
#ifndef QV_JOB_REMOTE_CMD_PARMS_H
#define QV_JOB_REMOTE_CMD_PARMS_H

#include "sdo/FieldTable.h"
#include "util/String.h"

class RemoteCmdParms : public Context {
public:
    // Eight empty strings, socket port -1, originating command -1 and an
    // empty host-list host name.
    RemoteCmdParms() : socket_port(-1), orig_cmd(-1) {}

    int sub_type() const override { return QV_RemoteCmdParmsType; }

    // A new copy of the fields another cluster needs to send a result back:
    // originating cluster, remote cluster, originating user and host, both
    // job-queue daemons and the socket port. The caller owns it.
    RemoteCmdParms* copyReturnRoute() const;

#define QV_FIELDS_FILE "sdo/fields/RemoteCmdParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif

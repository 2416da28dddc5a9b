// The daemon's migrate order (238) as received from a requester, and the
// report of a refused order to whoever waits for it. A MigrateParms living
// by its count: the order's handler holds one reference, and the order it
// passes on to the central manager one more.
#ifndef QV_SCHEDD_SCHEDD_MIGRATE_PARMS_H
#define QV_SCHEDD_SCHEDD_MIGRATE_PARMS_H

#include "job/MigrateParms.h"
#include "util/String.h"

class MigrateUpdateData;

class ScheddMigrateParms : public MigrateParms {
public:
    explicit ScheddMigrateParms(CmdType type) : MigrateParms(type) {}

    // A migrate order marks no checkpoint: nothing to undo.
    void ckptOrderFailure() override;

    string primary_machine;
};

// Sends `update` (239) to the "API" port `port` on `host`, where a
// requester waits for a migration's outcome; nothing for a negative port.
// `unknown_text` is logged (with the step id and the host) when the host
// has no machine.
void sendMigrateResult(MigrateUpdateData* update, const string& host, int port, const char* unknown_text);

#endif

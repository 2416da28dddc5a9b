// The parameters of a migration order: the step, the kind of order, the
// machines to leave and to go to, who waits for the result, the job's
// credential (one reference held) and CPU usages (one reference each). A
// CmdParms living by its count; its holder guards it.
#ifndef QV_JOB_MIGRATE_PARMS_H
#define QV_JOB_MIGRATE_PARMS_H

#include "job/CmdParms.h"

class MigrateParms : public CmdParms {
public:
    enum migrate_type { MIGRATE_START = 0, MIGRATE_ABORT = 1, MIGRATE_RESUME = 2 };
    enum { MIGRATE_MESSAGE_NONE = 0, MIGRATE_MESSAGE_VERBOSE = 1 };

    // Empty strings, MIGRATE_START, port -1, wait option 1, message option
    // 0, empty host lists and reservation id, no credential, no CPU usages.
    explicit MigrateParms(CmdType type = CMD_FROM_USER);
    // Releases the credential, then every CPU usage; the lists, strings and
    // vectors go with the members, then CmdParms.
    ~MigrateParms() override;

    int sub_type() const override { return QV_MigrateParmsType; }

    migrate_type migrateType() const { return (migrate_type)migrate_type_value; }
    void migrateType(migrate_type t) { migrate_type_value = (int)t; }
    CmdParmsCredential* credential() const { return credential_ref.get(); }
    // Takes a reference on `c` and releases the one held before.
    void credential(CmdParmsCredential* c) { credential_ref.reset(c); }

    // Hooks of the order's transaction when the order is given up; the base
    // has nothing to undo.
    virtual void ckptOrderFailure() {}
    virtual void migrateOrderFailure() {}

#define QV_SPEC(name, id)
#define QV_FIELD QV_FIELD_STORAGE
#include "sdo/fields/MigrateParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
    // The host of the process waiting for the updates. Never decoded: the
    // receiving transaction sets it from the connection's peer.
    string command_host;
    QV_FIELD_TABLE_DECLARATION
};

#endif

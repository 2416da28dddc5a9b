#include "job/MigrateParms.h"

MigrateParms::MigrateParms(CmdType type)
    : CmdParms(type), migrate_type_value(MIGRATE_START), port(-1), wait_option(1), message_option(0) {}

MigrateParms::~MigrateParms() {
    // The credential first, then the usages, as the members' own
    // destructors would only in the reverse order.
    if (credential_ref) credential_ref.reset(nullptr);
    cpu_usages.clear();
}

#define QV_FIELDS_CLASS MigrateParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/MigrateParmsFields.h"
#include "sdo/FieldTableDefinition.h"

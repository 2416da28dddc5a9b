#include "job/MigrateParms.h"

MigrateParms::MigrateParms(CmdType type)
    : CmdParms(type), migrate_type_value(MIGRATE_START), port(-1), wait_option(1), message_option(0) {}

MigrateParms::~MigrateParms() {
    // The credential first, then the usages, as the members' own
    // destructors would only in the reverse order.
    if (credential_ref) credential_ref.reset(nullptr);
    cpu_usages.clear();
}

QV_FIELD_TABLE_BEGIN(MigrateParms)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(MigrateParms, name, member, coding)
#include "sdo/fields/MigrateParmsFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(MigrateParms, &CmdParms::qv_field_table)

// The registry of the tables the library knows, for the operations that name
// a table by text (TxObject::count): any other name is refused, so a table
// name never reaches a statement unchecked.
#include <strings.h>

#include "qvrdbapi/DBObj.h"
#include "qvrdbapi/TQVR_EnergyCoEfficients.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TQV_Cluster.h"
#include "qvrdbapi/TQV_ConfigChange.h"
#include "qvrdbapi/TQV_ConfigValue.h"
#include "qvrdbapi/TQV_RegisteredHost.h"
#include "qvrdbapi/TQV_SchemaVersion.h"

namespace {
const DBColumnInfo versionColumns[] = {{"version", DBType::Int, 0}};
}  // namespace

const DBTableInfo TQV_SchemaVersion::table = {"TQV_SchemaVersion", versionColumns, 1};

const DBTableInfo* dbFindTable(const char* name) {
    static const DBTableInfo* const known[] = {&TQVR_EnergyPolicyTag::table, &TQVR_EnergyCoEfficients::table,
                                               &TQV_Cluster::table, &TQV_SchemaVersion::table,
                                               &TQV_ConfigValue::table, &TQV_RegisteredHost::table,
                                               &TQV_ConfigChange::table};
    if (name == nullptr) return nullptr;
    for (const DBTableInfo* t : known)
        if (strcasecmp(t->name, name) == 0) return t;
    return nullptr;
}

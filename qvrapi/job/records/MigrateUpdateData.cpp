#include "job/MigrateUpdateData.h"


#define QV_FIELDS_CLASS MigrateUpdateData
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/MigrateUpdateFields.h"
#include "sdo/FieldTableDefinition.h"

// A migrate update that ends the migration.
#include "NotImplemented.h"
#include "ScheddMigrateUpdateData.h"

// Stub, to be built.
int ScheddMigrateUpdateData::processMigrateEnd(Step*) {
    notImplemented("ScheddMigrateUpdateData::processMigrateEnd");
    return 0;
}

// Record of table TQV_SchemaVersion: the one row that says which version of
// the schema the database holds (DBSchema). Column bit 0: version.
#ifndef QVRDBAPI_TQV_SCHEMA_VERSION_H
#define QVRDBAPI_TQV_SCHEMA_VERSION_H

#include "qvrdbapi/DBObj.h"

class TQV_SchemaVersion : public DBObj {
public:
    enum : uint64_t { ALL_COLUMNS = 1 };

    TQV_SchemaVersion() : version(0) {}

    int32_t version;

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override { return i == 0 ? &version : nullptr; }
};

#endif

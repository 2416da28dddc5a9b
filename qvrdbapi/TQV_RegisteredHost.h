// Record of table TQV_RegisteredHost: a host configured from the database.
// Column bits: 0 clusterID, 1 host_name, 2 registered_by (the host that
// registered it), 3 registered_time; 12 the registration alone. A plain
// value.
#ifndef QVRDBAPI_TQV_REGISTERED_HOST_H
#define QVRDBAPI_TQV_REGISTERED_HOST_H

#include "qvrdbapi/DBObj.h"

class TQV_RegisteredHost : public DBObj {
public:
    enum : uint64_t { ALL_COLUMNS = 15, NAME_COLUMN = 2, TIME_COLUMN = 8, REGISTRATION_COLUMNS = 12 };

    TQV_RegisteredHost();

    int32_t clusterID;
    char host_name[257];
    char registered_by[257];
    int64_t registered_time;  // seconds since the epoch

    void set_host_name(const char* v) { copyText(host_name, sizeof host_name, v); }
    void set_registered_by(const char* v) { copyText(registered_by, sizeof registered_by, v); }

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override;
};

#endif

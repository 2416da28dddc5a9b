// Record of table TQV_ConfigChange: the one change row of a cluster's
// configuration. Column bits: 0 clusterID, 1 stamp (raised by every write
// of configuration data), 2 change_time (of that write).
// A plain value.
#ifndef QVRDBAPI_TQV_CONFIG_CHANGE_H
#define QVRDBAPI_TQV_CONFIG_CHANGE_H

#include "qvrdbapi/DBObj.h"

class TQV_ConfigChange : public DBObj {
public:
    enum : uint64_t { ALL_COLUMNS = 7 };

    TQV_ConfigChange() : clusterID(0), stamp(0), change_time(0) {}

    int32_t clusterID;
    int64_t stamp;
    int64_t change_time;  // seconds since the epoch

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override;
};

#endif

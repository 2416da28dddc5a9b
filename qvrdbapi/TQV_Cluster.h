// Record of table TQV_Cluster: one row per cluster of the configuration
// database. Column bits: 0 clusterID, 1 cluster_name. A plain value.
#ifndef QVRDBAPI_TQV_CLUSTER_H
#define QVRDBAPI_TQV_CLUSTER_H

#include "qvrdbapi/DBObj.h"

class TQV_Cluster : public DBObj {
public:
    enum : uint64_t { ALL_COLUMNS = 3, ID_COLUMN = 1 };

    TQV_Cluster();

    int32_t clusterID;
    char cluster_name[257];

    void set_cluster_name(const char* v) { copyText(cluster_name, sizeof cluster_name, v); }

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override;
};

#endif

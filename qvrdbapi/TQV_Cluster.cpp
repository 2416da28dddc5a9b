/*
 * Describes the two columns of the table and finds the member for a column index, which must
 * follow the list's order.
 */
#include "qvrdbapi/TQV_Cluster.h"

namespace {
const DBColumnInfo columns[] = {
    {"clusterID", DBType::Int, 0},
    {"cluster_name", DBType::Text, 256},
};
}  // namespace

const DBTableInfo TQV_Cluster::table = {"TQV_Cluster", columns, 2};

TQV_Cluster::TQV_Cluster() : clusterID(0) { cluster_name[0] = '\0'; }

void* TQV_Cluster::columnData(int i) {
    switch (i) {
    case 0: return &clusterID;
    case 1: return cluster_name;
    }
    return nullptr;
}

/*
 * Describes the three columns of the change row and returns the member behind each index, null for
 * an index outside 0 to 2.
 */
#include "qvrdbapi/TQV_ConfigChange.h"

namespace {
const DBColumnInfo columns[] = {
    {"clusterID", DBType::Int, 0},
    {"stamp", DBType::BigInt, 0},
    {"change_time", DBType::BigInt, 0},
};
}  // namespace

const DBTableInfo TQV_ConfigChange::table = {"TQV_ConfigChange", columns, 3};

void* TQV_ConfigChange::columnData(int i) {
    switch (i) {
    case 0: return &clusterID;
    case 1: return &stamp;
    case 2: return &change_time;
    }
    return nullptr;
}

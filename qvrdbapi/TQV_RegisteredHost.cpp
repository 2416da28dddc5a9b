/*
 * Describes the four columns of a registered host and maps their indexes to members.
 */
#include "qvrdbapi/TQV_RegisteredHost.h"

namespace {
// The order fixes the bits: registered_by and registered_time are 2 and 3, hence 4 + 8 = 12 for
// REGISTRATION_COLUMNS.
const DBColumnInfo columns[] = {
    {"clusterID", DBType::Int, 0},
    {"host_name", DBType::Text, 256},
    {"registered_by", DBType::Text, 256},
    {"registered_time", DBType::BigInt, 0},
};
}  // namespace

const DBTableInfo TQV_RegisteredHost::table = {"TQV_RegisteredHost", columns, 4};

TQV_RegisteredHost::TQV_RegisteredHost() : clusterID(0), registered_time(0) {
    host_name[0] = registered_by[0] = '\0';
}

void* TQV_RegisteredHost::columnData(int i) {
    switch (i) {
    case 0: return &clusterID;
    case 1: return host_name;
    case 2: return registered_by;
    case 3: return &registered_time;
    }
    return nullptr;
}

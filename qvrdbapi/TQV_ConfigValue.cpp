/*
 * Describes the six columns of a configuration line and maps their indexes to the record's
 * members.
 */
#include "qvrdbapi/TQV_ConfigValue.h"

namespace {
// The value column takes its size from VALUE_BYTES, which also sizes the member array (8192 plus
// one for the NUL), so the two change together.
const DBColumnInfo columns[] = {
    {"clusterID", DBType::Int, 0},
    {"file_order", DBType::Int, 0},
    {"kind", DBType::Text, 32},
    {"stanza_name", DBType::Text, 256},
    {"keyword", DBType::Text, 256},
    {"value", DBType::Text, TQV_ConfigValue::VALUE_BYTES},
};
}  // namespace

const DBTableInfo TQV_ConfigValue::table = {"TQV_ConfigValue", columns, 6};

TQV_ConfigValue::TQV_ConfigValue() : clusterID(0), file_order(0) {
    kind[0] = stanza_name[0] = keyword[0] = value[0] = '\0';
}

void* TQV_ConfigValue::columnData(int i) {
    switch (i) {
    case 0: return &clusterID;
    case 1: return &file_order;
    case 2: return kind;
    case 3: return stanza_name;
    case 4: return keyword;
    case 5: return value;
    }
    return nullptr;
}

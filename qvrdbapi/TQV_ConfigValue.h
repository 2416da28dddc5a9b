// Record of table TQV_ConfigValue: one line of the configuration held in
// the database. Column bits: 0 clusterID, 1 file_order, 2 kind
// ("config" for a keyword of the configuration file, else a stanza kind),
// 3 stanza_name (empty for "config"), 4 keyword, 5 value (as written).
// A plain value.
#ifndef QVRDBAPI_TQV_CONFIG_VALUE_H
#define QVRDBAPI_TQV_CONFIG_VALUE_H

#include "qvrdbapi/DBObj.h"

class TQV_ConfigValue : public DBObj {
public:
    enum : uint64_t { ALL_COLUMNS = 63 };
    // The longest value a row holds, in bytes.
    enum { VALUE_BYTES = 8192 };

    TQV_ConfigValue();

    int32_t clusterID;
    int32_t file_order;
    char kind[33];
    char stanza_name[257];
    char keyword[257];
    char value[VALUE_BYTES + 1];

    void set_kind(const char* v) { copyText(kind, sizeof kind, v); }
    void set_stanza_name(const char* v) { copyText(stanza_name, sizeof stanza_name, v); }
    void set_keyword(const char* v) { copyText(keyword, sizeof keyword, v); }
    void set_value(const char* v) { copyText(value, sizeof value, v); }

    static const DBTableInfo table;
    const DBTableInfo& typeinfo() const override { return table; }
    void* columnData(int i) override;
};

#endif

// The registry of known settings (SettingsList.h, one line each) and the
// typed reading of keyword values against it: a configured value, or the
// table's default when the configuration does not set it. The table is
// constant; every function here may be called from any thread.
#ifndef QV_CONFIG_SETTINGS_TABLE_H
#define QV_CONFIG_SETTINGS_TABLE_H

#include <stdint.h>

#include <vector>

#include "config/ConfigValue.h"
#include "config/StanzaKind.h"
#include "util/String.h"

enum { SettingGlobal = -1 };  // scope of the configuration file's keywords

enum SettingType {
    SettingText,
    SettingPath,
    SettingList,
    SettingInt,
    SettingInt64,
    SettingBool,
    SettingWord,
};

struct SettingDef {
    const char* keyword;  // upper case
    int scope;            // SettingGlobal or a StanzaKind
    SettingType type;
    const char* defaultText;
    const char* words;  // SettingWord: the allowed words, '|'-separated
};

class SettingsTable {
public:
    // The setting of that keyword (case ignored) in that scope, null when the
    // table has none.
    static const SettingDef* find(const char* keyword, int scope);
    static const SettingDef* entries(int* count);

    // 0 when `value` is a valid text for the setting, else -1 with the
    // reason in *why ('PRIORITY "x" is not a whole number'; without the
    // value when not `quoteValue`).
    static int check(const SettingDef& setting, const char* value, string* why, bool quoteValue = true);

    // The typed readings the table's types use; each false/-1 on a text that
    // does not fit, leaving the output alone.
    static bool parseBool(const char* text, bool* value);
    static bool parseInt(const char* text, int* value);
    // A whole decimal number that fits 64 bits.
    static bool parseInt64(const char* text, int64_t* value);
    // Words separated by blanks, tabs or commas, empty words dropped.
    static std::vector<string> splitList(const char* text);
};

// A view of one set of keyword values (the global keywords, or one stanza's
// values) that reads them with the table's defaults for `scope`. It holds a
// reference to the values, which must outlive it.
class SettingValues {
public:
    SettingValues(const KeywordValues& values, int scope) : values(values), scope(scope) {}

    // The configured value, null when the configuration does not set it.
    const ConfigValue* find(const char* keyword) const;
    // The expanded text, else the table default, else empty.
    string text(const char* keyword) const;
    // text() read as a number, a switch or a list. A keyword the table does
    // not type reads as 0 / false when its text does not fit.
    int integer(const char* keyword) const;
    int64_t integer64(const char* keyword) const;
    bool boolean(const char* keyword) const;
    std::vector<string> list(const char* keyword) const;

private:
    const KeywordValues& values;
    int scope;
};

#endif

/*
 * Holds the table of known settings and reads configured values through it. SettingsTable finds a
 * setting by keyword and scope, parses texts and checks them against the setting's type.
 * SettingValues looks up a configured value, falls back to the table's default, and its typed
 * getters parse the text that results. A value should pass check() first, because the getters
 * report no fault and return 0 or false for a text they cannot parse.
 */
#include "config/SettingsTable.h"

#include <strings.h>

#include <cstring>

#include "util/TextFunctions.h"

namespace {

// SettingsList.h is a list of QV_SETTING lines, which the macro turns into table rows. The order
// of the macro's arguments must match the fields of SettingDef.
const SettingDef table[] = {
#define QV_SETTING(keyword, scope, type, defaultText, words) \
    {keyword, scope, type, defaultText, words},
#include "config/SettingsList.h"
#undef QV_SETTING
};

const int tableSize = (int)(sizeof(table) / sizeof(table[0]));

// Numbers, switches and words written empty read as not set: the default
// applies. An empty text is a text.
bool emptyMeansDefault(const SettingDef* setting, const string& value) {
    if (setting == nullptr || setting->type == SettingText || setting->type == SettingPath ||
        setting->type == SettingList)
        return false;
    string trimmed(value);
    return trimmed.trim().empty();
}

// Compares against each piece between bars, ignoring case. The lengths must match first: for
// AF_INET|AF_INET6 the value af_inet6 has 8 characters, so it passes over the 7 of AF_INET instead
// of matching its start.
bool wordAllowed(const char* words, const char* value) {
    string text(value);
    text.trim();
    const char* at = words;
    while (at != nullptr && *at != '\0') {
        const char* bar = strchr(at, '|');
        int length = bar ? (int)(bar - at) : (int)strlen(at);
        if (length == text.length() && strncasecmp(at, text.c_str(), length) == 0) return true;
        at = bar ? bar + 1 : nullptr;
    }
    return false;
}

}  // namespace

// The scope is part of the key: a keyword known in one scope gives null in another, and may have a
// different default there.
const SettingDef* SettingsTable::find(const char* keyword, int scope) {
    for (int i = 0; i < tableSize; i++)
        if (table[i].scope == scope && strcasecmpx(table[i].keyword, keyword) == 0)
            return &table[i];
    return nullptr;
}

const SettingDef* SettingsTable::entries(int* count) {
    if (count) *count = tableSize;
    return table;
}

// On false, *value is left as it was.
bool SettingsTable::parseBool(const char* text, bool* value) {
    string word(text);
    word.trim();
    const char* w = word.c_str();
    if (strcasecmpx(w, "true") == 0 || strcasecmpx(w, "yes") == 0) {
        *value = true;
        return true;
    }
    if (strcasecmpx(w, "false") == 0 || strcasecmpx(w, "no") == 0) {
        *value = false;
        return true;
    }
    return false;
}

bool SettingsTable::parseInt(const char* text, int* value) { return atoi32x(text, value) == 0; }

bool SettingsTable::parseInt64(const char* text, int64_t* value) { return atoi64x(text, value) == 0; }

// Blanks, tabs and commas separate words in any number, so " root,quivr  ops ," gives root, quivr
// and ops. Null gives an empty list.
std::vector<string> SettingsTable::splitList(const char* text) {
    std::vector<string> words;
    const char* at = text ? text : "";
    while (*at != '\0') {
        while (*at == ' ' || *at == '\t' || *at == ',') at++;
        const char* start = at;
        while (*at != '\0' && *at != ' ' && *at != '\t' && *at != ',') at++;
        // Separators at the end leave at equal to start, which would otherwise add an empty word.
        if (at > start) words.push_back(string(start, (int)(at - start)));
    }
    return words;
}

// Returns 0 or -1 and writes why only on a fault. With quoteValue false the message leaves the
// value out. The parsed number or switch is dropped, as only its validity matters.
int SettingsTable::check(const SettingDef& setting, const char* value, string* why, bool quoteValue) {
    if (emptyMeansDefault(&setting, string(value))) return 0;
    const char* reason = nullptr;
    int number;
    int64_t wide;
    bool flag;
    switch (setting.type) {
        case SettingInt:
            if (!parseInt(value, &number)) reason = "is not a whole number";
            break;
        case SettingInt64:
            if (!parseInt64(value, &wide)) reason = "is not a whole number";
            break;
        case SettingBool:
            if (!parseBool(value, &flag)) reason = "is not true or false";
            break;
        case SettingWord:
            if (!wordAllowed(setting.words, value)) reason = "is not one of the words allowed";
            break;
        // Texts, paths and lists accept whatever is written.
        default:
            break;
    }
    if (reason == nullptr) return 0;
    if (why) {
        if (quoteValue)
            why->sprintf("%s \"%s\" %s", setting.keyword, value ? value : "", reason);
        else
            why->sprintf("%s %s", setting.keyword, reason);
        if (setting.type == SettingWord) {
            *why += " (";
            *why += setting.words;
            *why += ")";
        }
    }
    return -1;
}

// Returns null for a keyword that is not configured, even when the table has a default for it.
const ConfigValue* SettingValues::find(const char* keyword) const {
    auto it = values.find(canonicalKeyword(keyword));
    return it == values.end() ? nullptr : &it->second;
}

// An empty SCHEDD_INTERVAL gives the table's default, while an empty text setting stays empty. A
// keyword neither configured nor in the table gives an empty text.
string SettingValues::text(const char* keyword) const {
    const ConfigValue* configured = find(keyword);
    const SettingDef* setting = SettingsTable::find(keyword, scope);
    if (configured && !emptyMeansDefault(setting, configured->value)) return configured->value;
    return setting ? string(setting->defaultText) : string();
}

int SettingValues::integer(const char* keyword) const {
    int value = 0;
    if (SettingsTable::parseInt(text(keyword).c_str(), &value)) return value;
    // Checked settings always parse; only untyped keywords get here.
    return 0;
}

int64_t SettingValues::integer64(const char* keyword) const {
    int64_t value = 0;
    if (SettingsTable::parseInt64(text(keyword).c_str(), &value)) return value;
    return 0;
}

bool SettingValues::boolean(const char* keyword) const {
    bool value = false;
    if (SettingsTable::parseBool(text(keyword).c_str(), &value)) return value;
    return false;
}

std::vector<string> SettingValues::list(const char* keyword) const {
    return SettingsTable::splitList(text(keyword).c_str());
}

/*
 * Edits configuration rows in memory and reads answers from them, without touching the database.
 * The edits work on a vector of rows whose order matters: a stanza begins with its TYPE row, and
 * new keywords go behind the last row that belongs to it. Text such as "keyword=value" or
 * "kind=name" is taken apart here too. displayValue works on a finished Configuration instead of
 * rows, because it has to follow the fallbacks from machine to group to default.
 */
#include "ConfigRowEdits.h"

#include <cstring>

#include "config/ConfigValue.h"
#include "config/Configuration.h"
#include "config/SettingsTable.h"
#include "config/StanzaKind.h"
#include "util/TextFunctions.h"

namespace configrows {

namespace {

string trimmed(const string& text) {
    int from = 0, to = text.length();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) from++;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) to--;
    return text.substr(from, to - from);
}

bool sameKeyword(const string& a, const string& b) { return strcasecmpx(a.c_str(), b.c_str()) == 0; }

// Rows of kind "config" form one stanza whatever their stanza name, so the name is compared for
// other kinds only.
bool inStanza(const ConfigRow& row, const string& kind, const string& name) {
    return row.kind == kind && (kind == "config" || row.stanza == name);
}

// Looks only at what the stanza itself sets, so that displayValue can tell which level a value
// came from.
const ConfigValue* ownValue(const Stanza* stanza, const string& keyword) {
    if (stanza == nullptr) return nullptr;
    auto found = stanza->own.find(canonicalKeyword(keyword.c_str()));
    return found == stanza->own.end() ? nullptr : &found->second;
}

// The machine group a host belongs to: its machine stanza's MACHINE_GROUP,
// else the group whose MACHINE_LIST names it.
const Stanza* groupOf(const Configuration& config, const string& host) {
    const ConfigValue* named = ownValue(config.stanza(host.c_str(), StanzaMachine), "MACHINE_GROUP");
    if (named) return config.stanza(named->value.c_str(), StanzaMachineGroup);
    for (const string& name : config.stanzas().names(StanzaMachineGroup)) {
        const Stanza* group = config.stanza(name.c_str(), StanzaMachineGroup);
        const ConfigValue* list = ownValue(group, "MACHINE_LIST");
        // The default group is no real group, so its MACHINE_LIST makes no host a member.
        if (list == nullptr || group->isDefault()) continue;
        for (const string& member : SettingsTable::splitList(list->value.c_str()))
            if (member == host) return group;
    }
    return nullptr;
}

}  // namespace

// Later '=' signs stay in the value: " A = b=c " gives the keyword "A" and the value "b=c". An
// empty value is accepted.
bool splitAssignment(const char* text, string& keyword, string& value) {
    const char* eq = text ? strchr(text, '=') : nullptr;
    if (eq == nullptr) return false;
    keyword = trimmed(string(text, (int)(eq - text)));
    value = trimmed(string(eq + 1));
    return !keyword.empty();
}

bool splitStanza(const char* text, string& kind, string& name, string& substanza) {
    string k, rest;
    if (!splitAssignment(text, k, rest)) return false;
    int colon = rest.find(':');
    substanza = colon < 0 ? string() : trimmed(rest.substr(colon + 1));
    name = colon < 0 ? rest : trimmed(rest.substr(0, colon));
    // The kind is handed back in the spelling of stanzaKindName rather than as typed, because
    // inStanza compares kinds exactly.
    int known = stanzaKindOf(k.c_str());
    if (known < 0 || name.empty()) return false;
    kind = stanzaKindName(known);
    return true;
}

// A keyword known both globally and for machines counts as a machine keyword, and one that is not
// known globally gives false.
bool configFileKeyword(const char* keyword) {
    return SettingsTable::find(keyword, SettingGlobal) != nullptr &&
           SettingsTable::find(keyword, StanzaMachine) == nullptr;
}

bool hasStanza(const std::vector<ConfigRow>& rows, const string& kind, const string& name) {
    for (const ConfigRow& row : rows)
        if (inStanza(row, kind, name)) return true;
    return false;
}

void addStanza(std::vector<ConfigRow>& rows, const string& kind, const string& name) {
    rows.push_back(ConfigRow{kind, name, "TYPE", kind});
}

void removeStanza(std::vector<ConfigRow>& rows, const string& kind, const string& name) {
    std::vector<ConfigRow> kept;
    for (const ConfigRow& row : rows)
        if (!inStanza(row, kind, name)) kept.push_back(row);
    rows.swap(kept);
}

void setValue(std::vector<ConfigRow>& rows, const string& kind, const string& name, const string& keyword,
              const string& value) {
    // Index of the stanza's last row seen so far, or -1. With rows for n1, n1, n2, a new keyword
    // of n1 finds last = 1 and is inserted at index 2, ahead of n2.
    int last = -1;
    for (size_t i = 0; i < rows.size(); i++) {
        if (!inStanza(rows[i], kind, name)) continue;
        if (sameKeyword(rows[i].keyword, keyword)) {
            rows[i].value = value;
            return;
        }
        last = (int)i;
    }
    // The "config" kind needs no type row; with no such row yet, last stays -1 and the new row
    // goes to the very front.
    if (last < 0 && kind != "config") {
        addStanza(rows, kind, name);
        last = (int)rows.size() - 1;
    }
    ConfigRow row{kind, kind == "config" ? string() : name, keyword, value};
    // A stanza row without a keyword stood for the stanza alone.
    if (last >= 0 && rows[last].keyword.empty()) rows[last] = row;
    else rows.insert(rows.begin() + (last + 1), row);
}

string displayValue(const Configuration& config, const string& host, const string& keyword) {
    const Stanza* machine = config.stanza(host.c_str(), StanzaMachine);
    const Stanza* fallback = config.stanzas().defaultStanza(StanzaMachine);
    auto global = config.globals().find(canonicalKeyword(keyword.c_str()));
    const ConfigValue* fileValue = global == config.globals().end() ? nullptr : &global->second;
    // Asked about the default stanza itself, the answer carries no "#default#" mark, since nothing
    // is inherited from a machine's point of view.
    if (strcasecmpx(host.c_str(), QV_DEFAULT_STANZA) == 0) {
        const ConfigValue* value = ownValue(fallback, keyword);
        if (value == nullptr) value = fileValue;
        return value ? value->raw : string("NULL");
    }
    // The nearest level wins: the machine, its group, the default machine stanza, then the file. A
    // value 4 found in group g1 is shown as "#g1#4".
    if (const ConfigValue* value = ownValue(machine, keyword)) return value->raw;
    const Stanza* group = groupOf(config, host);
    if (const ConfigValue* value = ownValue(group, keyword)) return "#" + group->name + "#" + value->raw;
    if (const ConfigValue* value = ownValue(fallback, keyword)) return "#default#" + value->raw;
    if (fileValue) return "#default#" + fileValue->raw;
    return "NULL";
}

std::vector<string> stanzaLines(const std::vector<ConfigRow>& rows, const string& kind, const string& name) {
    std::vector<string> lines;
    string current;
    bool any = false;
    for (const ConfigRow& row : rows) {
        if (row.kind != kind || (!name.empty() && row.stanza != name)) continue;
        // `any` makes the first matching row write a label even if its stanza name is empty and so
        // equals the initial `current`.
        if (!any || row.stanza != current) {
            // A name written again further on is the same stanza: one label.
            bool seen = false;
            for (const string& l : lines) seen = seen || l == row.stanza + ": type = " + kind;
            if (!seen) lines.push_back(row.stanza + ": type = " + kind);
            current = row.stanza;
            any = true;
        }
        // Keyword lines are written only when one stanza was asked for; TYPE is left out because
        // the label already states it.
        if (!name.empty() && !row.keyword.empty() && !sameKeyword(row.keyword, "TYPE"))
            lines.push_back("    " + row.keyword + " = " + row.value);
    }
    return lines;
}

}  // namespace configrows

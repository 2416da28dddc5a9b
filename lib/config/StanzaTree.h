// The stanzas of a configuration, by kind and name: each stanza's own lines
// and, once the tree is resolved, the values it takes from its kind's
// "default" stanza. The tree belongs to its Configuration and is not changed
// after the configuration has been read, so readers need no lock.
#ifndef QV_CONFIG_STANZA_TREE_H
#define QV_CONFIG_STANZA_TREE_H

#include <map>
#include <vector>

#include "config/ConfigValue.h"
#include "config/SettingsTable.h"
#include "config/StanzaKind.h"
#include "util/String.h"

class Stanza {
public:
    StanzaKind kind = StanzaMachine;
    string name;
    string file;  // where the stanza's first label is
    int line = 0;
    int config_count = 0;  // the read that made it (ConfigurationReader)
    KeywordValues own;     // the stanza's own lines
    KeywordValues values;  // own lines, then the default stanza's for the others

    bool isDefault() const { return name == QV_DEFAULT_STANZA; }
    // True while no later configuration has been read.
    bool isCurrent() const;
    // Typed reading of `values` with the settings table's defaults for the kind.
    SettingValues settings() const { return SettingValues(values, kind); }
    const ConfigValue* find(const char* keyword) const { return settings().find(keyword); }
    string text(const char* keyword) const { return settings().text(keyword); }
};

class StanzaTree {
public:
    // The stanza of that kind and name (names compare byte for byte), null
    // when there is none.
    const Stanza* find(StanzaKind kind, const char* name) const;
    const Stanza* defaultStanza(StanzaKind kind) const { return find(kind, QV_DEFAULT_STANZA); }
    // Names of the kind's stanzas in the order they first appear in the
    // files, "default" included.
    const std::vector<string>& names(StanzaKind kind) const { return order[kind]; }
    // The same names in name order (byte for byte), the order in which the
    // framework's stanza trees are walked.
    std::vector<string> treeOrder(StanzaKind kind) const;
    int size(StanzaKind kind) const { return (int)order[kind].size(); }

    // The stanza of that kind and name, made (recording where) when it is
    // new. A stanza written twice is one stanza: later lines win.
    Stanza& add(StanzaKind kind, const char* name, const char* file, int line);
    // Fills every stanza's `values`: its own lines, then the default
    // stanza's lines that it does not set. Run once, after the last add.
    void resolveDefaults();
    // Stamps every stanza with the read that made it.
    void setConfigCount(int count);

private:
    std::map<string, Stanza> stanzas[STANZA_KIND_COUNT];
    std::vector<string> order[STANZA_KIND_COUNT];
};

#endif

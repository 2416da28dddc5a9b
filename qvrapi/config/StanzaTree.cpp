/*
 * Keeps stanzas by kind and name, and works out each one's values from its own settings and its
 * kind's default stanza. Stanzas are added first; resolveDefaults then fills values, and has to
 * run again after any later change to own. The count stamped by setConfigCount lets isCurrent tell
 * whether the global count has moved on since.
 */
#include "config/StanzaTree.h"

#include "config/ConfigurationReader.h"

bool Stanza::isCurrent() const {
    return config_count == ConfigurationReader::global_config_count();
}

const Stanza* StanzaTree::find(StanzaKind kind, const char* name) const {
    if (kind < 0 || kind >= STANZA_KIND_COUNT) return nullptr;
    auto it = stanzas[kind].find(string(name));
    return it == stanzas[kind].end() ? nullptr : &it->second;
}

// Names come in the map's own order, not in the order of arrival that add records.
std::vector<string> StanzaTree::treeOrder(StanzaKind kind) const {
    std::vector<string> names;
    if (kind < 0 || kind >= STANZA_KIND_COUNT) return names;
    for (const auto& entry : stanzas[kind]) names.push_back(entry.first);
    return names;
}

Stanza& StanzaTree::add(StanzaKind kind, const char* name, const char* file, int line) {
    string key(name);
    auto it = stanzas[kind].find(key);
    // A repeated name gets the stanza already there, which keeps its first file and line.
    if (it != stanzas[kind].end()) return it->second;
    Stanza& made = stanzas[kind][key];
    made.kind = kind;
    made.name = key;
    made.file = file;
    made.line = line;
    order[kind].push_back(key);
    return made;
}

void StanzaTree::resolveDefaults() {
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++) {
        auto found = stanzas[kind].find(string(QV_DEFAULT_STANZA));
        const Stanza* defaults = found == stanzas[kind].end() ? nullptr : &found->second;
        for (auto& entry : stanzas[kind]) {
            Stanza& stanza = entry.second;
            // Starting afresh from own lets a second run drop defaults that no longer hold.
            stanza.values = stanza.own;
            if (defaults == nullptr || &stanza == defaults) continue;
            // insert() keeps what the stanza sets itself.
            for (const auto& value : defaults->own) stanza.values.insert(value);
        }
    }
}

void StanzaTree::setConfigCount(int count) {
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
        for (auto& entry : stanzas[kind]) entry.second.config_count = count;
}

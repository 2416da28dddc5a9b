/*
 * Implements what the stanza kinds share: a name, a kind and a map of settings. One table ties
 * each StanzaKind to its type number, and the store uses it in both directions. The store names a
 * stanza and then fills it with initialize; key and matches identify it by name. Encoding and
 * decoding here cover only the name, and other fields are left to Context or to derived classes.
 */
#include "config/QvStanza.h"

#include "config/StanzaTree.h"
#include "util/TextFunctions.h"

#define QV_FIELDS_CLASS QvStanza
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/QvStanzaFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// Indexed by StanzaKind, so the entries must stay in the order of that enum.
const int KIND_TYPES[STANZA_KIND_COUNT] = {
    QV_MachineType,      // StanzaMachine
    QV_ClassType,        // StanzaClass
    QV_UserType,         // StanzaUser
    QV_GroupType,        // StanzaGroup
    QV_MachineGroupType, // StanzaMachineGroup
    QV_ClusterType,      // StanzaCluster
    QV_MClusterType,     // StanzaMultiCluster
    QV_RegionType,       // StanzaRegion
};

}  // namespace

QvStanza::QvStanza(StanzaKind kind) : stanza_kind(kind) {}

int QvStanza::sub_type() const { return KIND_TYPES[stanza_kind]; }

QV_Type QvStanza::typeOfKind(StanzaKind kind) { return (QV_Type)KIND_TYPES[kind]; }

int QvStanza::settingScope() const {
    // The local cluster's stanza holds the global settings; other cluster stanzas keep the cluster
    // scope.
    if (stanza_kind == StanzaCluster && strcmpx(name.c_str(), QV_LOCAL_CLUSTER_STANZA) == 0)
        return SettingGlobal;
    return stanza_kind;
}

bool QvStanza::isDefault() const { return strcmpx(name.c_str(), QV_DEFAULT_STANZA) == 0; }

void QvStanza::initialize(const Stanza& read) {
    // Replaces the whole map, so earlier settings do not survive. The name is not taken from read
    // and must be set separately.
    values = read.values;
    set_config_count(read.config_count);
}

string& QvStanza::to_string(string& out) {
    string text = name;
    text += ": type = ";
    text += stanzaKindName(stanza_kind);
    text += "\n";
    for (const auto& entry : values) {
        text += "   ";
        text += entry.first;
        text += " = ";
        text += entry.second.value;
        text += "\n";
    }
    // out is written last, from a finished local copy.
    out = text;
    return out;
}

Element* QvStanza::key() { return Element::allocate_string(name); }

int QvStanza::matches(Element* key) {
    // A null key or one that is not a string matches nothing.
    if (key == nullptr || key->type() != QV_StringType) return 0;
    string text;
    return strcmpx(key->to_string(text).c_str(), name.c_str()) == 0;
}

int QvStanza::encode(QvStream& stream) { return encodeNamed(stream, QV_VarStanzaName); }

int QvStanza::decode(QV_Specification id, QvStream& stream) {
    if (id == QV_VarStanzaName) return decodeName(stream);
    return Context::decode(id, stream);
}

Element* QvStanza::fetch(QV_Specification id) {
    if (id == QV_VarStanzaName) return fetchName();
    return Context::fetch(id);
}

// The reverse of typeOfKind. A type without stanzas gives -1, which callers must check before
// using it as an index.
int QvConfig::stanzaKindOfType(int type) {
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
        if (KIND_TYPES[kind] == type) return kind;
    return -1;
}

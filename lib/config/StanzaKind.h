// The kinds of configuration stanza and the words that name them in a
// stanza's "type" line. The table is the only place a kind's word is written.
#ifndef QV_CONFIG_STANZA_KIND_H
#define QV_CONFIG_STANZA_KIND_H

// X(enumerator, type word)
#define QV_STANZA_KIND_TABLE(X)            \
    X(StanzaMachine, "machine")            \
    X(StanzaClass, "class")                \
    X(StanzaUser, "user")                  \
    X(StanzaGroup, "group")                \
    X(StanzaMachineGroup, "machine_group") \
    X(StanzaCluster, "cluster")            \
    X(StanzaMultiCluster, "multicluster")  \
    X(StanzaRegion, "region")

enum StanzaKind {
#define QV_STANZA_KIND_ENUM(name, word) name,
    QV_STANZA_KIND_TABLE(QV_STANZA_KIND_ENUM)
#undef QV_STANZA_KIND_ENUM
    STANZA_KIND_COUNT
};

// The type word of a kind; "unknown" outside the table.
const char* stanzaKindName(int kind);
// The kind a type word names (case ignored), -1 when none.
int stanzaKindOf(const char* word);

// The name of the stanza whose values every other stanza of its kind takes
// when it does not set them itself.
#define QV_DEFAULT_STANZA "default"
// The local cluster's stanza: its values are the configuration file's keywords.
#define QV_LOCAL_CLUSTER_STANZA "qv_cluster"

#endif

/*
 * Maps stanza kinds to words and back through one array built from the kind table, so a kind's
 * value serves as its index there.
 */
#include "config/StanzaKind.h"

#include "util/TextFunctions.h"

namespace {

const char* const kindWords[] = {
#define QV_STANZA_KIND_WORD(name, word) word,
    QV_STANZA_KIND_TABLE(QV_STANZA_KIND_WORD)
#undef QV_STANZA_KIND_WORD
};

}  // namespace

const char* stanzaKindName(int kind) {
    if (kind < 0 || kind >= STANZA_KIND_COUNT) return "unknown";
    return kindWords[kind];
}

// The first matching word wins; an unlisted word gives -1.
int stanzaKindOf(const char* word) {
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
        if (strcasecmpx(word, kindWords[kind]) == 0) return kind;
    return -1;
}

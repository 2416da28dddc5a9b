// A configuration rebuilt from the eight raw buffers.
#include <memory>

#include "config/ConfigShmBuffers.h"
#include "config/ConfigStringContainer.h"
#include "config/ConfigurationReader.h"
#include "config/MacroExpansion.h"
#include "config/QvConfigToShm.h"
#include "config/QvStanza.h"
#include "sdo/QvType.h"
#include "util/Dprintf.h"

namespace {

// The buffers in the order they are read, with the words their faults name.
struct RawStanzaBuffer {
    int index;
    const char* name_fault;    // "%s" the kind's name, when it has one
    const char* stanza_fault;  // "%s" the kind's name (when named), then the stanza's
    bool named_kind;
};

// The rows give the reading order 5, 4, 3, 0, 1, 2, while `index` selects the buffer. `named_kind`
// must agree with the number of %s in both texts, because faultLine() passes its arguments by it.
const RawStanzaBuffer order[] = {
    {5, "Cannot route %s name\n", "Cannot route %s stanza %s\n", true},
    {4, "Cannot route machine_group name\n", "Cannot route machine_group %s\n", false},
    {3, "Cannot route cluster name\n", "Cannot route QV_MClusterType stanza %s\n", false},
    {0, "Cannot route %s name\n", "Cannot route %s stanza %s\n", true},
    {1, "Cannot route %s name\n", "Cannot route %s stanza %s\n", true},
    {2, "Cannot route %s name\n", "Cannot route %s stanza %s\n", true},
};

// A fault before a stanza's name is known uses the name text, a later one the stanza text. For
// index 3 and a stanza "c1" the line is "Cannot route QV_MClusterType stanza c1". It goes both to
// the log and to the end of `errors`.
void faultLine(string& errors, const RawStanzaBuffer& spec, const StanzaBufferFault& fault) {
    const char* kind = type_to_string(shmBufferType(spec.index));
    string line;
    if (!fault.at_stanza) {
        if (spec.named_kind) line.sprintf(spec.name_fault, kind);
        else line = spec.name_fault;
    } else if (spec.named_kind) {
        line.sprintf(spec.stanza_fault, kind, fault.name.c_str());
    } else {
        line.sprintf(spec.stanza_fault, fault.name.c_str());
    }
    dprintfx(D_ALWAYS, "%s", line.c_str());
    errors += line;
}

}  // namespace

// Buffers 0 to 5 fill the stanza tree, 6 and 7 the global keywords, and fromPublished() builds the
// result from both. Each failure found here adds its text to `errors` and returns null; nothing
// partly read is handed on.
std::unique_ptr<Configuration> ConfigurationReader::fromRawBuffers(const MasterConfigData& master,
                                                                   SimpleVector<datum>& buffers,
                                                                   string& errors) {
    if (buffers.size() < QV_RAW_BUFFER_COUNT) {
        errors += "the raw configuration has fewer than 8 buffers\n";
        return nullptr;
    }
    // The name-server step of the original decoding has no setting here.
    StanzaTree tree;
    for (const RawStanzaBuffer& spec : order) {
        const datum& d = buffers[spec.index];
        StanzaBufferFault fault;
        int ok = readStanzaBuffer(d.dptr, d.dsize, QV_RAW_CFG_CMD,
                                  [&](const string& name, QvStanza& stanza) {
                                      // add() gives the existing stanza of a name, so
                                      // "default" updates the kind's default.
                                      Stanza& made = tree.add(stanza.kind(), name.c_str(), "", 0);
                                      // Both sets are replaced whole, so when a name comes twice
                                      // the later stanza's values stand.
                                      made.own = stanza.getValues();
                                      made.values = stanza.getValues();
                                  },
                                  &fault);
        if (!ok) {
            faultLine(errors, spec, fault);
            return nullptr;
        }
    }

    // Buffer 6 carries values as they are, 7 those written with $(NAME),
    // expanded here over the whole set.
    ConfigStringContainer* plain = new ConfigStringContainer();
    ConfigStringContainer* expandable = new ConfigStringContainer();
    // The containers are counted references. Each get_ref() is matched by the rel_ref() below,
    // which runs before `read` is tested so that a failure releases them too.
    plain->get_ref(nullptr);
    expandable->get_ref(nullptr);
    dprintfx((DebugFlags)D_CONFIGURATOR, "Read ConfigStringContainer.\n");
    bool read = readContainerBuffer(buffers[6].dptr, buffers[6].dsize, QV_RAW_CFG_CMD, *plain) == 1;
    if (read) {
        dprintfx((DebugFlags)D_CONFIGURATOR, "Read ConfigStringContainer.\n");
        // Reached only if buffer 6 was read; one failure is enough to give up on both.
        read = readContainerBuffer(buffers[7].dptr, buffers[7].dsize, QV_RAW_CFG_CMD, *expandable) == 1;
    }
    KeywordValues globals;
    KeywordValues raw;
    if (read) {
        globals = plain->statements();
        raw = expandable->statements();
        // Buffer 7 wins over 6: with A = 1 in 6 and A = $(B) in 7, globals holds A = $(B) until
        // the expansion.
        for (const auto& entry : raw) globals[entry.first] = entry.second;
    }
    plain->rel_ref(nullptr);
    expandable->rel_ref(nullptr);
    if (!read) {
        dprintfx(D_ALWAYS, "Cannot route ConfigStringContainer.\n");
        errors += "Cannot route ConfigStringContainer.\n";
        return nullptr;
    }
    // Must follow the merge, so that a $(NAME) can refer to a keyword from either buffer.
    MacroExpansion expansion(globals);
    string found;
    // Walks `raw`, not `globals`, so only keywords of buffer 7 are expanded; a $(NAME) inside
    // buffer 6 stays as written. Faults gather in `found`, and all entries are tried before giving
    // up.
    for (const auto& entry : raw) expansion.expandGlobal(entry.first, globals[entry.first].value, found);
    if (!found.empty()) {
        errors += found;
        return nullptr;
    }
    Stanza& local = tree.add(StanzaCluster, QV_LOCAL_CLUSTER_STANZA, "", 0);
    // Copied only now, because the local cluster stanza has to carry the expanded values.
    local.own = globals;
    local.values = globals;
    // The master file is the only source recorded for a configuration that came as raw buffers.
    std::vector<ConfigSourceFile> sources(1, master.source);
    return fromPublished(master, tree, sources, 0, errors);
}

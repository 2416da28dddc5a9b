// ConfigDatabase::storeConfiguration: beside the configuration classes it
// takes apart (the database layer knows nothing of them); the rows are
// written by ConfigDatabase::writeConfigurationRows.
#include <algorithm>
#include <vector>

#include "config/Configuration.h"
#include "config/StanzaKind.h"
#include "db/ConfigDatabase.h"

namespace {

// Lines of a file in file order; a keyword's place among values of no file
// (rows read back) is its name's.
std::vector<const KeywordValues::value_type*> inFileOrder(const KeywordValues& values) {
    std::vector<const KeywordValues::value_type*> ordered;
    for (const auto& entry : values) ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const KeywordValues::value_type* a, const KeywordValues::value_type* b) {
                         return a->second.line < b->second.line;
                     });
    return ordered;
}

}  // namespace

int ConfigDatabase::storeConfiguration(const Configuration& config, string& errors) {
    const MasterConfigData& master = config.master();
    if (!(master._flags & MasterConfigData::SOURCE_IS_DB) || master.odbc_stanza.empty()) {
        errors += master.master_config_file + ": names no database (QuivrDB)\n";
        return -1;
    }
    std::vector<ConfigRow> rows;
    for (const auto* entry : inFileOrder(config.globals()))
        rows.push_back(ConfigRow{"config", "", entry->first, entry->second.raw});

    // Stanzas in the order of their labels, whatever their kind.
    std::vector<const Stanza*> stanzas;
    const StanzaTree& tree = config.stanzas();
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
        for (const string& name : tree.names((StanzaKind)kind)) {
            const Stanza* stanza = tree.find((StanzaKind)kind, name.c_str());
            if (kind == StanzaCluster && name == QV_LOCAL_CLUSTER_STANZA) continue;  // the keywords above
            stanzas.push_back(stanza);
        }
    std::stable_sort(stanzas.begin(), stanzas.end(),
                     [](const Stanza* a, const Stanza* b) { return a->line < b->line; });
    for (const Stanza* stanza : stanzas) {
        const char* kind = stanzaKindName(stanza->kind);
        if (stanza->own.empty()) rows.push_back(ConfigRow{kind, stanza->name, "", ""});
        for (const auto* entry : inFileOrder(stanza->own))
            rows.push_back(ConfigRow{kind, stanza->name, entry->first, entry->second.raw});
    }
    string cluster = config.text("CLUSTER_NAME");
    return writeConfigurationRows(master.odbc_stanza.c_str(), cluster.c_str(), rows, errors);
}

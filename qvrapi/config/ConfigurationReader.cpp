#include "config/ConfigurationReader.h"

#include <atomic>
#include <vector>

#include "config/ConfigFileParser.h"
#include "config/MacroExpansion.h"
#include "config/QvConfig.h"
#include "fwork/HostMap.h"

namespace {

void fault(string& errors, const string& file, int line, const string& what) {
    string message;
    message.sprintf("%s, line %d: %s\n", file.c_str(), line, what.c_str());
    errors += message;
}

// Typed settings must read as their type; the fault names the line that set it.
void checkValues(const KeywordValues& values, int scope, string& errors) {
    for (const auto& entry : values) {
        const SettingDef* setting = SettingsTable::find(entry.first.c_str(), scope);
        string why;
        if (setting && SettingsTable::check(*setting, entry.second.value.c_str(), &why) != 0)
            fault(errors, entry.second.file, entry.second.line, why);
    }
}

string kindWords() {
    string words;
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++) {
        if (kind) words += ", ";
        words += stanzaKindName(kind);
    }
    return words;
}

void readStanzas(const string& path, StanzaTree& tree, MacroExpansion& expansion,
                 std::vector<ConfigSourceFile>& sources, string& errors) {
    string text;
    ConfigSourceFile source;
    if (ConfigSourceFile::read(path.c_str(), text, source, errors) != 0) return;
    sources.push_back(source);
    std::vector<StanzaText> stanzas;
    ConfigFileParser::parseStanzaFile(text.c_str(), path.c_str(), stanzas, errors);
    for (const StanzaText& stanza : stanzas) {
        // The kind comes from the stanza's "type" line, which may come anywhere
        // in it (the label line included); the last one counts.
        // A stanza written again without a type line goes on with the one
        // stanza of that name read before.
        const KeywordLine* type = nullptr;
        for (const KeywordLine& line : stanza.lines)
            if (line.keyword == "TYPE") type = &line;
        int kind = -1;
        if (type == nullptr) {
            int kinds = 0;
            for (int k = 0; k < STANZA_KIND_COUNT; k++)
                if (tree.find((StanzaKind)k, stanza.name.c_str()) != nullptr) kind = k, kinds++;
            if (kinds != 1) {
                fault(errors, path, stanza.line,
                      "stanza \"" + stanza.name + "\" has no type line" +
                          (kinds > 1 ? " and its name is taken by stanzas of several kinds" : ""));
                continue;
            }
        } else {
            string word;
            if (expansion.expand(type->raw, path.c_str(), type->line, word, errors) != 0) continue;
            kind = stanzaKindOf(word.c_str());
            if (kind < 0) {
                fault(errors, path, type->line,
                      "type \"" + word + "\" is not a stanza kind (" + kindWords() + ")");
                continue;
            }
        }
        if (kind == StanzaCluster && stanza.name == QV_LOCAL_CLUSTER_STANZA) {
            fault(errors, path, stanza.line,
                  string("the local cluster \"" QV_LOCAL_CLUSTER_STANZA
                         "\" takes its settings from the configuration file, not from a stanza"));
            continue;
        }
        Stanza& made = tree.add((StanzaKind)kind, stanza.name.c_str(), path.c_str(), stanza.line);
        for (const KeywordLine& line : stanza.lines) {
            ConfigValue value;
            value.raw = line.raw;
            value.file = path;
            value.line = line.line;
            if (expansion.expand(line.raw, path.c_str(), line.line, value.value, errors) != 0)
                continue;
            made.own[line.keyword] = value;
        }
    }
}

}  // namespace

int ConfigurationReader::global_config_count() { return QvConfig::global_config_count.load(); }

std::unique_ptr<Configuration> ConfigurationReader::readInstallation(
    const InstallationEnvironment& env, string& errors) {
    MasterConfigData master;
    string path = env.masterConfigPath();
    if (master.read(path.c_str(), errors) != 0) return nullptr;
    return readFiles(master, errors);
}

std::unique_ptr<Configuration> ConfigurationReader::readFiles(const MasterConfigData& master,
                                                              string& errors) {
    std::unique_ptr<Configuration> config(new Configuration);
    config->master_data = master;
    if (!master.source.path.empty()) config->source_files.push_back(master.source);
    string found;  // every fault of this read

    if (master.config_file.empty()) {
        errors += master.master_config_file + ": names no configuration file (QuivrConfig)\n";
        return nullptr;
    }
    const string& configFile = master.config_file;
    string text;
    ConfigSourceFile source;
    if (ConfigSourceFile::read(configFile.c_str(), text, source, errors) != 0) return nullptr;
    config->source_files.push_back(source);

    // A keyword written twice keeps its last value.
    std::vector<KeywordLine> lines;
    ConfigFileParser::parseKeywordFile(text.c_str(), configFile.c_str(), lines, found);
    KeywordValues& globals = config->global_values;
    for (const KeywordLine& line : lines) {
        ConfigValue& value = globals[line.keyword];
        value.raw = line.raw;
        value.file = configFile;
        value.line = line.line;
    }
    MacroExpansion expansion(globals);
    for (auto& entry : globals) expansion.expandGlobal(entry.first, entry.second.value, found);
    checkValues(globals, SettingGlobal, found);

    string adminFile = config->text("ADMIN_FILE");
    if (!adminFile.empty()) {
        readStanzas(ConfigSourceFile::besideFile(configFile, adminFile), config->tree, expansion,
                    config->source_files, found);
    }
    for (const MacroExpansion::Undefined& name : expansion.undefinedNames())
        fault(config->warning_text, name.file, name.line,
              "$(" + name.name + ") is not set and expands to nothing");

    StanzaTree& tree = config->tree;
    tree.resolveDefaults();
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
        for (const string& name : tree.names((StanzaKind)kind))
            checkValues(tree.find((StanzaKind)kind, name.c_str())->own, kind, found);
    Stanza& local = tree.add(StanzaCluster, QV_LOCAL_CLUSTER_STANZA, configFile.c_str(), 0);
    local.own = globals;
    local.values = globals;

    readHostMap(*config, found);

    if (!found.empty()) {
        errors += found;
        return nullptr;
    }
    countRead(*config);
    return config;
}

void ConfigurationReader::countRead(Configuration& config) {
    // The configuration objects compare their counts with this one.
    int count = ++QvConfig::global_config_count;
    config.config_count = count;
    config.tree.setConfigCount(count);
}

// The host map is checked with the rest, and kept as read, so that the map
// put in force later is the one that was checked.
void ConfigurationReader::readHostMap(Configuration& config, string& found) {
    string mapFile = config.text("HOST_MAP_FILE");
    if (mapFile.empty()) return;
    string path = ConfigSourceFile::besideFile(config.master_data.config_file, mapFile);
    string mapText;
    ConfigSourceFile mapSource;
    if (ConfigSourceFile::read(path.c_str(), mapText, mapSource, found) != 0) return;
    HostMap check;
    string mapErrors;
    if (check.parse(mapText.c_str(), path.c_str(), &mapErrors) != 0) {
        found += mapErrors;
        if (!mapErrors.empty() && mapErrors[mapErrors.length() - 1] != '\n') found += "\n";
    }
    std::vector<ConfigSourceFile>& sources = config.source_files;
    bool replaced = false;
    for (ConfigSourceFile& source : sources)
        if (source.path == mapSource.path) source = mapSource, replaced = true;
    if (!replaced) sources.push_back(mapSource);
    config.host_map_file = path;
    config.host_map_text = mapText;
}

std::unique_ptr<Configuration> ConfigurationReader::fromPublished(
    const MasterConfigData& master, const StanzaTree& tree,
    const std::vector<ConfigSourceFile>& sources, uint64_t generation, string& errors) {
    const Stanza* local = tree.find(StanzaCluster, QV_LOCAL_CLUSTER_STANZA);
    if (local == nullptr) {
        errors += "the published configuration has no local cluster (" QV_LOCAL_CLUSTER_STANZA
                  ")\n";
        return nullptr;
    }
    std::unique_ptr<Configuration> config(new Configuration);
    config->master_data = master;
    config->global_values = local->values;
    config->tree = tree;
    config->source_files = sources;
    config->publication = generation;
    string found;
    readHostMap(*config, found);
    if (!found.empty()) {
        errors += found;
        return nullptr;
    }
    countRead(*config);
    return config;
}

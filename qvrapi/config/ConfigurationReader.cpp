/*
 * Makes a Configuration out of an installation's files, the rows of a database or a stanza tree
 * published earlier. Files and rows are first brought to one form, keyword lines and stanza texts
 * that know their place, and then share build, which expands macros, checks values, resolves
 * default stanzas and reads the host map. Faults met in parsing and building gather in one text,
 * and a single one refuses the whole configuration. Only a configuration that passed gets a new
 * count, which makes the ones before it outdated.
 */
#include "config/ConfigurationReader.h"

#include <atomic>
#include <vector>

#include "config/ConfigFileParser.h"
#include "config/MacroExpansion.h"
#include "config/QvConfig.h"
#include "db/ConfigDatabase.h"
#include "fwork/HostMap.h"

namespace {

void fault(string& errors, const string& file, int line, const string& what) {
    string message;
    message.sprintf("%s: %s\n", configPlace(file.c_str(), line).c_str(), what.c_str());
    errors += message;
}

// Typed settings must read as their type; the fault names the line that set
// it. A row of the database is named by its place, without its value.
void checkValues(const KeywordValues& values, int scope, string& errors) {
    for (const auto& entry : values) {
        // A keyword without a definition in this scope is accepted unchecked, so installations may
        // have keywords of their own, such as names used only in macros.
        const SettingDef* setting = SettingsTable::find(entry.first.c_str(), scope);
        string why;
        // The last argument is false for lines numbered 0, which are those that bring their own
        // place: database rows, and lines from a read over several files. That is what keeps a
        // row's value out of the fault.
        if (setting && SettingsTable::check(*setting, entry.second.value.c_str(), &why, entry.second.line > 0) != 0)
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

// The place of a line: its file's line, or a row's own place.
struct Place {
    string file;
    // 0 when file already holds the complete place.
    int line;
};
// A place of its own wins over path and number: ("Quivr_admin", "", 12) gives Quivr_admin and 12,
// while a row's "data source x, keyword TEN" is taken whole, with 0.
Place placeOf(const string& path, const string& where, int line) {
    return where.empty() ? Place{path, line} : Place{where, 0};
}

// Adds the stanzas to the tree in the order given, with their values expanded. A faulty stanza or
// line is reported and skipped, so the rest is still checked and one read shows more than the
// first fault.
void addStanzas(const string& path, const std::vector<StanzaText>& stanzas, StanzaTree& tree,
                MacroExpansion& expansion, string& errors) {
    for (const StanzaText& stanza : stanzas) {
        Place label = placeOf(path, stanza.where, stanza.line);
        // The kind comes from the stanza's "type" line, which may come anywhere
        // in it (the label line included); the last one counts. A row carries
        // its kind. A stanza written again without a type line goes on with
        // the one stanza of that name read before.
        const KeywordLine* type = nullptr;
        for (const KeywordLine& line : stanza.lines)
            if (line.keyword == "TYPE") type = &line;
        int kind = stanza.kind;
        // Left empty on purpose: the kind is already known, and the branch keeps the two below
        // from looking for a type line.
        if (kind >= 0) {
        } else if (type == nullptr) {
            int kinds = 0;
            // Counts the kinds that already have a stanza of this name. With exactly one, the
            // stanza goes on with it; with none there is no kind to take, and with two or more,
            // say a class and a machine both called "small", the choice would be a guess.
            for (int k = 0; k < STANZA_KIND_COUNT; k++)
                if (tree.find((StanzaKind)k, stanza.name.c_str()) != nullptr) kind = k, kinds++;
            if (kinds != 1) {
                fault(errors, label.file, label.line,
                      "stanza \"" + stanza.name + "\" has no type line" +
                          (kinds > 1 ? " and its name is taken by stanzas of several kinds" : ""));
                continue;
            }
        } else {
            string word;
            Place at = placeOf(path, type->where, type->line);
            // The type may be written with a macro, so it is expanded before it is looked up. If
            // that fails, the kind stays unknown and the stanza is skipped.
            if (expansion.expand(type->raw, at.file.c_str(), at.line, word, errors) != 0) continue;
            kind = stanzaKindOf(word.c_str());
            if (kind < 0) {
                fault(errors, at.file, at.line, "type \"" + word + "\" is not a stanza kind (" + kindWords() + ")");
                continue;
            }
        }
        // This name is reserved: build adds the stanza itself, from the global keywords, and would
        // overwrite what was written here.
        if (kind == StanzaCluster && stanza.name == QV_LOCAL_CLUSTER_STANZA) {
            fault(errors, label.file, label.line,
                  string("the local cluster \"" QV_LOCAL_CLUSTER_STANZA
                         "\" takes its settings from the configuration file, not from a stanza"));
            continue;
        }
        Stanza& made = tree.add((StanzaKind)kind, stanza.name.c_str(), label.file.c_str(), label.line);
        for (const KeywordLine& line : stanza.lines) {
            Place at = placeOf(path, line.where, line.line);
            ConfigValue value;
            // The raw text is kept beside the expanded value, so that a store can write the macro
            // back as it was written.
            value.raw = line.raw;
            value.file = at.file;
            value.line = at.line;
            if (expansion.expand(line.raw, at.file.c_str(), at.line, value.value, errors) != 0) continue;
            // Assigning by keyword lets a later line replace an earlier one, within a stanza and
            // across its repeated parts.
            made.own[line.keyword] = value;
        }
    }
}

}  // namespace

int ConfigurationReader::global_config_count() { return QvConfig::global_config_count.load(); }

// The master file comes first because it names the configuration file; if it doesn't read, nothing
// else is tried.
std::unique_ptr<Configuration> ConfigurationReader::readInstallation(
    const InstallationEnvironment& env, string& errors) {
    MasterConfigData master;
    string path = env.masterConfigPath();
    if (master.read(path.c_str(), errors) != 0) return nullptr;
    return readFiles(master, errors);
}

std::unique_ptr<Configuration> ConfigurationReader::readFiles(const MasterConfigData& master,
                                                              string& errors) {
    if (master.config_file.empty()) {
        errors += master.master_config_file + ": names no configuration file (QuivrConfig)\n";
        return nullptr;
    }
    return readFileList(master, {master.config_file}, errors);
}

// Reads the files as if they were one text: a keyword in a later file overrides the same keyword
// in an earlier one. Each file may name a stanza file of its own.
std::unique_ptr<Configuration> ConfigurationReader::readFileList(const MasterConfigData& master,
                                                                 const std::vector<string>& files, string& errors) {
    if (files.empty()) {
        errors += master.master_config_file + ": names no configuration file (QuivrConfig)\n";
        return nullptr;
    }
    std::vector<ConfigSourceFile> sources;
    // A master file given by its data alone has no path and so isn't listed among the sources.
    if (!master.source.path.empty()) sources.push_back(master.source);
    string found;  // every fault of this read
    std::vector<KeywordLine> lines;
    // Each file's own ADMIN_FILE line (the last of it), by the file it is in.
    struct Named {
        string file;
        KeywordLine line;
    };
    std::vector<Named> named;
    for (const string& configFile : files) {
        string text;
        ConfigSourceFile source;
        // A file that can't be read ends the whole read at once, unlike faults inside a file,
        // which go to found and let the reading go on.
        if (ConfigSourceFile::read(configFile.c_str(), text, source, errors) != 0) return nullptr;
        sources.push_back(source);
        std::vector<KeywordLine> own;
        ConfigFileParser::parseKeywordFile(text.c_str(), configFile.c_str(), own, found);
        const KeywordLine* admin = nullptr;
        for (const KeywordLine& line : own)
            if (line.keyword == "ADMIN_FILE") admin = &line;
        // The line is copied, since admin points into own, which is gone at the end of this round.
        if (admin) named.push_back(Named{configFile, *admin});
        // Lines of a later file keep their own file's place.
        for (KeywordLine line : own) {
            if (files.size() > 1) line.where = configPlace(configFile.c_str(), line.line);
            lines.push_back(line);
        }
    }
    const string& configFile = files.front();
    // The stanzas are in the files ADMIN_FILE names; those of the first
    // one keep their lines' numbers, those of others their place.
    StanzaSource stanzaFiles = [&](Configuration& config, std::vector<StanzaText>& stanzas, string& path,
                                   string& faults) {
        // Paths already read. Two configuration files may name the same stanza file, whose stanzas
        // must not be added twice.
        std::vector<string> read;
        // build calls this function after it has expanded the global keywords, so they can be used
        // in the name of a stanza file.
        MacroExpansion expansion(config.globals());
        for (const Named& n : named) {
            string value;
            // An empty ADMIN_FILE names no file and is not a fault; a failed expansion has its
            // fault noted and the other files are still read.
            if (expansion.expand(n.line.raw, n.file.c_str(), n.line.line, value, faults) != 0 || value.empty())
                continue;
            // The name is taken relative to the configuration file that holds the line, not to the
            // first one.
            string stanzaPath = ConfigSourceFile::besideFile(n.file, value);
            bool again = false;
            for (const string& r : read) again = again || r == stanzaPath;
            if (again) continue;
            read.push_back(stanzaPath);
            string stanzaText;
            ConfigSourceFile stanzaSource;
            if (ConfigSourceFile::read(stanzaPath.c_str(), stanzaText, stanzaSource, faults) != 0) continue;
            // Goes into the configuration's own list, because build has already copied the sources
            // gathered above.
            config.source_files.push_back(stanzaSource);
            std::vector<StanzaText> got;
            ConfigFileParser::parseStanzaFile(stanzaText.c_str(), stanzaPath.c_str(), got, faults);
            // build gets one path for the stanzas' numbered lines, and the first file read takes
            // it. Stanzas and lines of the later files get a full place instead, or their faults
            // would name the wrong file.
            if (path.empty()) {
                path = stanzaPath;
            } else {
                for (StanzaText& stanza : got) {
                    stanza.where = configPlace(stanzaPath.c_str(), stanza.line);
                    for (KeywordLine& line : stanza.lines)
                        line.where = configPlace(stanzaPath.c_str(), line.line);
                }
            }
            stanzas.insert(stanzas.end(), got.begin(), got.end());
        }
    };
    return build(master, sources, configFile, lines, stanzaFiles, found, errors);
}

std::unique_ptr<Configuration> ConfigurationReader::readDatabase(const MasterConfigData& master,
                                                                 string& errors) {
    // Both the flag and a data source are needed; a master file that names a configuration file
    // instead is refused here.
    if (!(master._flags & MasterConfigData::SOURCE_IS_DB) || master.odbc_stanza.empty()) {
        errors += master.master_config_file + ": names no database (QuivrDB)\n";
        return nullptr;
    }
    std::vector<ConfigRow> rows;
    ConfigChange change;
    // The change record comes from the same call as the rows, so the stamp noted among the sources
    // belongs to what was read.
    if (ConfigDatabase::readConfigurationRows(master.odbc_stanza.c_str(), rows, change, errors) != 0) return nullptr;
    return fromRows(master, rows, change, errors);
}

std::unique_ptr<Configuration> ConfigurationReader::fromRows(const MasterConfigData& master,
                                                             const std::vector<ConfigRow>& rows,
                                                             const ConfigChange& change, string& errors) {
    const string& source = master.odbc_stanza;
    std::vector<ConfigSourceFile> sources;
    if (!master.source.path.empty()) sources.push_back(master.source);
    // Listed like a file, with the stamp and change time standing in for size and modification
    // time, so a later store can be told from this one.
    sources.push_back(ConfigSourceFile::database(source, change.stamp, change.changeTime));

    // Rows of one stanza follow each other; a row without a keyword stands
    // for a stanza without lines.
    string label = "data source " + source;
    string found;
    std::vector<KeywordLine> lines;
    std::vector<StanzaText> stanzas;
    for (const ConfigRow& row : rows) {
        bool global = row.kind == "config";
        string stanzaPlace = global ? label : label + ", stanza " + row.kind + " " + row.stanza;
        KeywordLine line;
        // Upper case, as lookups go by that form: a row with "priority" sets PRIORITY.
        line.keyword = canonicalKeyword(row.keyword.c_str());
        line.raw = row.value;
        line.where = stanzaPlace + ", keyword " + line.keyword;
        // The fault names the stanza only and leaves the bad keyword out. An empty keyword is let
        // through, since it marks a stanza without lines.
        if (!row.keyword.empty() && !validKeyword(row.keyword.c_str(), row.keyword.length())) {
            fault(found, stanzaPlace, 0, "a keyword that is not one");
            continue;
        }
        if (global) {
            if (!row.keyword.empty()) lines.push_back(line);
            continue;
        }
        int kind = stanzaKindOf(row.kind.c_str());
        if (kind < 0) {
            fault(found, stanzaPlace, 0, "\"" + row.kind + "\" is not a stanza kind (" + kindWords() + ")");
            continue;
        }
        // A new stanza starts when kind or name differs from the row before: rows for class small,
        // class small, class large give two stanzas, the first with two lines.
        if (stanzas.empty() || stanzas.back().kind != kind || stanzas.back().name != row.stanza) {
            StanzaText stanza;
            stanza.name = row.stanza;
            stanza.kind = kind;
            stanza.where = stanzaPlace;
            stanzas.push_back(stanza);
        }
        // A row without a keyword has done its work by starting the stanza above.
        if (!row.keyword.empty()) stanzas.back().lines.push_back(line);
    }
    // Hands the stanzas over by swapping, so it gives them only once; build calls it once. The
    // path stays empty, as each row's stanza and line has its own place.
    StanzaSource rowStanzas = [&](Configuration&, std::vector<StanzaText>& out, string&, string&) {
        out.swap(stanzas);
    };
    return build(master, sources, label, lines, rowStanzas, found, errors);
}

// The order of the steps matters: global keywords are collected, then expanded, then the stanzas
// that use them are read, and defaults are resolved when the last stanza is in. A fault doesn't
// stop the later steps, so they are reported together; with any in found the result is null.
std::unique_ptr<Configuration> ConfigurationReader::build(const MasterConfigData& master,
                                                          const std::vector<ConfigSourceFile>& sources,
                                                          const string& configFile,
                                                          const std::vector<KeywordLine>& lines,
                                                          const StanzaSource& stanzaSource, string& found,
                                                          string& errors) {
    std::unique_ptr<Configuration> config(new Configuration);
    config->master_data = master;
    config->source_files = sources;

    // A keyword written twice keeps its last value.
    KeywordValues& globals = config->global_values;
    for (const KeywordLine& line : lines) {
        Place at = placeOf(configFile, line.where, line.line);
        ConfigValue& value = globals[line.keyword];
        value.raw = line.raw;
        value.file = at.file;
        value.line = at.line;
    }
    MacroExpansion expansion(globals);
    // Writes the value and leaves raw alone: MASTER keeps "$(BIN)/Quivr_master" and gets
    // "/opt/quivr/bin/Quivr_master". It needs the complete map, since a keyword may use one that
    // is written after it.
    for (auto& entry : globals) expansion.expandGlobal(entry.first, entry.second.value, found);
    // Comes after the expansion, because "$(TEN)0" reads as a number only once it is "100".
    checkValues(globals, SettingGlobal, found);

    std::vector<StanzaText> stanzas;
    string stanzaFile;
    stanzaSource(*config, stanzas, stanzaFile, found);
    addStanzas(stanzaFile, stanzas, config->tree, expansion, found);
    // An unset name is a warning and not a fault: it goes to the configuration's own text and
    // doesn't refuse it. The same expansion served keywords and stanzas, so names from both are
    // listed.
    for (const MacroExpansion::Undefined& name : expansion.undefinedNames())
        fault(config->warning_text, name.file, name.line,
              "$(" + name.name + ") is not set and expands to nothing");

    StanzaTree& tree = config->tree;
    tree.resolveDefaults();
    // Checks own, what each stanza sets itself, with the kind as the scope: the same keyword can
    // have another type in another kind.
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
        for (const string& name : tree.names((StanzaKind)kind))
            checkValues(tree.find((StanzaKind)kind, name.c_str())->own, kind, found);
    // Added after the defaults are resolved and the stanzas checked: its values are the global
    // keywords, already checked in their own scope, and a default cluster stanza must not add to
    // them. fromPublished later gets the global keywords back from here.
    Stanza& local = tree.add(StanzaCluster, QV_LOCAL_CLUSTER_STANZA, configFile.c_str(), 0);
    local.own = globals;
    local.values = globals;

    readHostMap(*config, found);

    if (!found.empty()) {
        errors += found;
        return nullptr;
    }
    // Counted last, so a refused read leaves the configuration in force current.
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
    // Without HOST_MAP_FILE there is simply no host map, which is not a fault.
    if (mapFile.empty()) return;
    // Beside the configuration file, or the master file for a database.
    const MasterConfigData& master = config.master_data;
    string path = ConfigSourceFile::besideFile(
        master.config_file.empty() ? master.master_config_file : master.config_file, mapFile);
    string mapText;
    ConfigSourceFile mapSource;
    if (ConfigSourceFile::read(path.c_str(), mapText, mapSource, found) != 0) return;
    HostMap check;
    string mapErrors;
    if (check.parse(mapText.c_str(), path.c_str(), &mapErrors) != 0) {
        found += mapErrors;
        // The parser's text may lack its last line end; without it the next fault would run on in
        // the same line.
        if (!mapErrors.empty() && mapErrors[mapErrors.length() - 1] != '\n') found += "\n";
    }
    std::vector<ConfigSourceFile>& sources = config.source_files;
    // The list may already have this map, as when it comes from a published configuration. Its
    // entry is then brought up to date in place, so the map isn't listed twice.
    bool replaced = false;
    for (ConfigSourceFile& source : sources)
        if (source.path == mapSource.path) source = mapSource, replaced = true;
    if (!replaced) sources.push_back(mapSource);
    config.host_map_file = path;
    config.host_map_text = mapText;
}

// Rebuilds a configuration from a tree that was read and checked elsewhere: nothing is parsed or
// expanded again, and only the host map is read from its file. The global keywords come from the
// local cluster stanza that build put in the tree, so a tree without it is refused.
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
    // Needs master_data, global_values and source_files set above, as it looks up HOST_MAP_FILE,
    // finds its directory and updates the list.
    readHostMap(*config, found);
    if (!found.empty()) {
        errors += found;
        return nullptr;
    }
    // The rebuilt configuration gets a count of this process, separate from the generation it was
    // published under.
    countRead(*config);
    return config;
}

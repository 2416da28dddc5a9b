// A configuration as read and checked: the master file's record, the
// configuration file's keywords (the local cluster's settings), the stanza
// tree with defaults resolved, the files it came from and the host map text.
// Read from the files or from a published segment, it is the same type.
// Made whole by ConfigurationReader and never changed afterwards, so any
// thread may read it without a lock; its owner deletes it once no reader
// holds it.
#ifndef QV_CONFIG_CONFIGURATION_H
#define QV_CONFIG_CONFIGURATION_H

#include <stdint.h>

#include <vector>

#include "config/ConfigSourceFile.h"
#include "config/ConfigValue.h"
#include "config/MasterConfigData.h"
#include "config/SettingsTable.h"
#include "config/StanzaTree.h"
#include "util/String.h"

class Configuration {
public:
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    const MasterConfigData& master() const { return master_data; }
    // The configuration file's keywords, expanded.
    const KeywordValues& globals() const { return global_values; }
    // Typed reading of the keywords with the settings table's defaults.
    SettingValues settings() const { return SettingValues(global_values, SettingGlobal); }
    string text(const char* keyword) const { return settings().text(keyword); }
    int integer(const char* keyword) const { return settings().integer(keyword); }
    bool boolean(const char* keyword) const { return settings().boolean(keyword); }
    std::vector<string> list(const char* keyword) const { return settings().list(keyword); }

    const StanzaTree& stanzas() const { return tree; }
    // The stanza of that name and kind, null when there is none.
    const Stanza* stanza(const char* name, StanzaKind kind) const { return tree.find(kind, name); }
    // The local cluster ("qv_cluster"), whose values are the keywords above.
    const Stanza& localCluster() const {
        return *tree.find(StanzaCluster, QV_LOCAL_CLUSTER_STANZA);
    }

    // Every file read, master file first.
    const std::vector<ConfigSourceFile>& sources() const { return source_files; }
    // The host map named by HOST_MAP_FILE, as read and checked (empty without one).
    const string& hostMapFile() const { return host_map_file; }
    const string& hostMapText() const { return host_map_text; }
    // What was accepted but may be a mistake ("<file>, line <n>: ...\n").
    const string& warnings() const { return warning_text; }

    // The read that made this configuration (1 for the first).
    int configCount() const { return config_count; }
    bool isCurrent() const;
    // The segment generation it was read from; 0 when read from the files.
    uint64_t generation() const { return publication; }

private:
    // Only a reader makes one, so every configuration is whole and checked.
    friend class ConfigurationReader;
    Configuration() {}

    MasterConfigData master_data;
    KeywordValues global_values;
    StanzaTree tree;
    std::vector<ConfigSourceFile> source_files;
    string host_map_file;
    string host_map_text;
    string warning_text;
    int config_count = 0;
    uint64_t publication = 0;
};

#endif

// How a program gets its configuration from the configuration segment: the
// key as the configurator chose it, the published buffers copied out and
// decoded into stanzas by kind and name. A program that finds no current
// segment runs the configurator once (no shell; bounded wait) and reads
// again. Plain values; any thread may read, one at a time per object.
#ifndef QV_CONFIG_SHM_CONFIGURATION_READER_H
#define QV_CONFIG_SHM_CONFIGURATION_READER_H

#include <sys/types.h>

#include <stdint.h>

#include <map>
#include <vector>

#include "config/ConfigSourceFile.h"
#include "config/ConfigValue.h"
#include "config/InstallationEnvironment.h"
#include "config/MasterConfigData.h"
#include "config/SettingsTable.h"
#include "config/StanzaKind.h"
#include "util/String.h"

// A configuration as a segment holds it.
class ShmConfiguration {
public:
    uint64_t generation = 0;
    key_t key = 0;
    std::vector<ConfigSourceFile> sources;

    // The stanza of that kind and name, null when there is none.
    const KeywordValues* stanza(StanzaKind kind, const char* name) const;
    // The kind's stanza names in the order they were published.
    const std::vector<string>& names(StanzaKind kind) const { return order[kind]; }
    // The local cluster's settings: the configuration file's keywords.
    const KeywordValues& globals() const;
    SettingValues settings() const { return SettingValues(globals(), SettingGlobal); }

    // Adds a stanza as decoded (a name given twice keeps the later).
    void add(StanzaKind kind, const string& name, const KeywordValues& values);

private:
    std::map<string, KeywordValues> stanzas[STANZA_KIND_COUNT];
    std::vector<string> order[STANZA_KIND_COUNT];
    KeywordValues none;
};

class ShmConfigurationReader {
public:
    // The configurator run when no current segment is found: set by a
    // program or a test; empty means Quivr_configurator beside the library.
    static void setConfiguratorProgram(const char* path);
    static string configuratorProgram();

    // The segment key the installation's configurator uses: the master
    // file's key line, else QUIVR_SHM_KEY when the line says 0, else the key
    // of seed 1. -1 when no key can be made.
    static key_t segmentKey(const MasterConfigData& master, const InstallationEnvironment& env);

    // Reads the installation's published configuration. Without a current
    // segment (none, unpublished, out of date), runs the configurator once
    // when `run_configurator` and reads again. 0, or -1 with the reason
    // appended to `errors`.
    static int read(const InstallationEnvironment& env, ShmConfiguration& out, string& errors,
                    bool run_configurator = true);
    // Reads the segment of `key` for `master`'s installation, without
    // running anything. 0, -1 (no usable segment) or -2 (not current).
    static int readKey(const MasterConfigData& master, key_t key, ShmConfiguration& out,
                       string& errors);

    // Puts a configuration read from the segment in force in this
    // process's stanza store (QvConfig): every stanza filed anew (the
    // defaults into the kind's default stanza), this_cluster, the machines
    // of the machine stanzas re-read. Counts as a configuration read. The
    // caller holds the process's configuration lock exclusively, as for
    // QvConfig::load. 1, or 0 without the local cluster (nothing changed).
    static int putInForce(const ShmConfiguration& config);

    // Waits at most this long for the configurator.
    static int configuratorTimeoutMs;
};

#endif

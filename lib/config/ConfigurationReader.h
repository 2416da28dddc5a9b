// Reads a configuration from its files: the master file, the configuration
// file it names (QuivrConfig), the stanza file that names (ADMIN_FILE) and
// the host map (HOST_MAP_FILE). A read gives a whole, checked configuration
// or none at all, so that nothing of a half-read configuration is ever used.
// Reads may run on any thread; each successful one moves the read count on.
#ifndef QV_CONFIG_CONFIGURATION_READER_H
#define QV_CONFIG_CONFIGURATION_READER_H

#include <memory>

#include "config/Configuration.h"
#include "config/InstallationEnvironment.h"
#include "config/MasterConfigData.h"
#include "util/String.h"

class ConfigurationReader {
public:
    // The files `master` names. The caller owns the result. On failure null,
    // with every fault found appended to `errors` ("<file>, line <n>: <what>\n"
    // or "<file>: <what>\n"), and the read count unchanged.
    static std::unique_ptr<Configuration> readFiles(const MasterConfigData& master, string& errors);
    // The master file the environment names, then its files.
    static std::unique_ptr<Configuration> readInstallation(const InstallationEnvironment& env,
                                                           string& errors);

    // Successful reads so far in this process: 0 before the first. Every
    // configuration and stanza records the count it was read in.
    static int global_config_count();
};

#endif

// How a program gets its configuration from the configuration segment: the
// key as the configurator chose it, the published buffers copied out and
// decoded into the framework's Configuration (the same type a read of the
// files gives; the caller owns it and puts it in force with QvConfig::load).
// A program that finds no current segment runs the configurator once (no
// shell; bounded wait) and reads again. Any thread may read.
#ifndef QV_CONFIG_SHM_CONFIGURATION_READER_H
#define QV_CONFIG_SHM_CONFIGURATION_READER_H

#include <sys/types.h>

#include <stdint.h>

#include <memory>

#include "config/Configuration.h"
#include "config/InstallationEnvironment.h"
#include "config/MasterConfigData.h"
#include "util/String.h"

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
    // when `run_configurator` and reads again. Null, with the reasons
    // appended to `errors`, when there is none; a success counts as a
    // configuration read.
    static std::unique_ptr<Configuration> read(const InstallationEnvironment& env, string& errors,
                                               bool run_configurator = true);
    // Runs the configurator with -p, which publishes the files even when the
    // segment is current. 0, or -1 with the reason and its output appended
    // to `errors`.
    static int publish(string& errors);
    // Reads the segment of `key` for `master`'s installation, without
    // running anything. 0 (`out` set), -1 (no usable segment) or -2 (not
    // current).
    static int readKey(const MasterConfigData& master, key_t key,
                       std::unique_ptr<Configuration>& out, string& errors);

    // Waits at most this long for the configurator.
    static int configuratorTimeoutMs;
};

#endif

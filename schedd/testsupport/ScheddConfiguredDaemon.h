// The daemon object of in-process tests that read a test configuration as
// the daemon does: one WmDaemon for the program, never started (its
// constructor installs the daemon's allocators), and the reading of the
// configuration a test published.
#ifndef QV_SCHEDD_SCHEDD_CONFIGURED_DAEMON_H
#define QV_SCHEDD_SCHEDD_CONFIGURED_DAEMON_H

#include <cstdlib>
#include <string>

#include "ConfigSegments.h"
#include "TestConfiguration.h"
#include "WmDaemon.h"
#include "thread/SemaphoreConfig.h"

class ConfiguredDaemon : public WmDaemon {
public:
    ConfiguredDaemon() : WmDaemon(1) {}
    using QvNetProcess::readConfiguration;
};

inline ConfiguredDaemon& configuredDaemon() {
    static ConfiguredDaemon* daemon = new ConfiguredDaemon();
    return *daemon;
}

// Publishes `config` for its first machine (QUIVR_CONFIG, which children
// inherit) and reads it into the daemon: false with the reason in `why`.
inline bool readTestConfiguration(qvharness::TestConfiguration& config, qvharness::ConfigSegments& segments,
                                  std::string& why) {
    configuredDaemon();
    setenv("QUIVR_CONFIG", config.masterFile(config.machines().front()).c_str(), 1);
    if (!segments.publish(&why)) return false;
    SemaphoreConfig::lockConfigWrite("test");
    int rc = configuredDaemon().readConfiguration();
    SemaphoreConfig::unlockConfig("test");
    if (rc != 0) why = "the configuration was not read";
    return rc == 0;
}

#endif

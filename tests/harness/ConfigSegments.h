// Configuration segments for a test's cluster: gives each machine of a
// TestConfiguration a segment key of its own (from the test's loopback
// block, so concurrent tests never meet), runs the configurator for each
// machine, and removes exactly the segments and semaphore sets it
// published, by id, when it goes. The test owns it, on one thread; the
// configuration must outlive it.
#ifndef QV_TESTS_HARNESS_CONFIG_SEGMENTS_H
#define QV_TESTS_HARNESS_CONFIG_SEGMENTS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "LoopbackBlock.h"
#include "TestConfiguration.h"

namespace qvharness {

class ConfigSegments {
public:
    // `configurator` empty: the built Quivr_configurator of this build tree.
    ConfigSegments(LoopbackBlock& block, TestConfiguration& config, const std::string& configurator = "");
    ~ConfigSegments();
    ConfigSegments(const ConfigSegments&) = delete;
    ConfigSegments& operator=(const ConfigSegments&) = delete;

    // Writes the configuration with each machine's key line and publishes
    // every machine's segment. Run again after a change, it republishes.
    // False, with the reason (the configurator's output) in *why.
    bool publish(std::string* why = nullptr);
    // Writes the files with their key lines only: the segments keep what
    // was published (and are then out of date).
    bool writeFiles(std::string* why = nullptr);
    // Removes every segment and set published so far (also done at the end).
    void remove();

    key_t key(const std::string& machine) const;
    // The environment entry that points a process at `machine`.
    std::string environment(const std::string& machine) const { return "QUIVR_CONFIG=" + config.masterFile(machine); }
    const std::string& configurator() const { return program; }

private:
    LoopbackBlock& block;
    TestConfiguration& config;
    std::string program;
    struct Published {
        key_t key;
        int shm_id;
        int sem_id;
    };
    std::vector<Published> published;
};

}  // namespace qvharness

#endif

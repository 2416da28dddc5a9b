/*
 * Publishes each machine's configuration into System V shared memory by running the configurator
 * program once per machine, and removes the segments and semaphores afterwards. Each machine has a
 * key computed from the test's loopback block and its position in the machine list. publish()
 * first writes that key into the master file, then runs the program, then records the ids found
 * under the key; remove(), which the destructor also calls, works from that record.
 */
#include "ConfigSegments.h"

#include <dlfcn.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "ChildPrograms.h"
#include "config/ShmConfigurationReader.h"

namespace qvharness {

namespace {

// Beside the library when installed; in a build tree, its configurator folder.
std::string builtConfigurator() {
    std::string beside = ShmConfigurationReader::configuratorProgram().c_str();
    if (access(beside.c_str(), X_OK) == 0) return beside;
    size_t slash = beside.rfind('/');
    std::string dir = slash == std::string::npos ? "." : beside.substr(0, slash);
    // Drops the file name and steps to the sibling folder: /b/lib/x gives
    // /b/lib/../configurator/Quivr_configurator. This path is returned without a check.
    return dir + "/../configurator/Quivr_configurator";
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string text, line;
    while (std::getline(in, line)) text += line + "\n";
    return text;
}

}  // namespace

ConfigSegments::ConfigSegments(LoopbackBlock& block, TestConfiguration& config, const std::string& configurator)
    : block(block), config(config), program(configurator.empty() ? builtConfigurator() : configurator) {}

ConfigSegments::~ConfigSegments() { remove(); }

key_t ConfigSegments::key(const std::string& machine) const {
    unsigned a = 0, b = 0;
    sscanf(block.prefix().c_str(), "127.%u.%u.", &a, &b);
    const std::vector<std::string>& names = config.machines();
    unsigned index = 0;
    while (index < names.size() && names[index] != machine) index++;
    // 0x51 in the top byte keeps clear of keys made with ftok's seed 1.
    return (key_t)(0x51000000u | ((((a * 250u + b) * 32u) + index) & 0xFFFFFFu));
}

bool ConfigSegments::writeFiles(std::string* why) {
    if (!config.write(why)) return false;
    for (const std::string& machine : config.machines()) {
        // Opened for appending, so the key is added to what config.write() put there.
        std::ofstream master(config.masterFile(machine), std::ios::app);
        master << "QuivrConfigShmKey = " << key(machine) << "\n";
        if (!master) {
            if (why) *why = "cannot write " + config.masterFile(machine);
            return false;
        }
    }
    return true;
}

bool ConfigSegments::publish(std::string* why) {
    if (!writeFiles(why)) return false;
    const std::vector<std::string>& names = config.machines();
    ChildPrograms children;
    for (const std::string& machine : names) {
        std::string output = config.directory() + "/configurator." + machine + ".out";
        ProgramOptions options;
        options.output = output;
        options.errors = output;
        options.environment = {environment(machine)};
        pid_t pid = children.start({program}, options);
        // The program must have ended before the ids are looked up below. On failure its output
        // becomes part of the reason, and machines already published stay recorded for remove().
        int rc = children.wait(pid, 60000);
        if (rc != 0) {
            if (why) *why = program + " for " + machine + " ended with " + std::to_string(rc) + ": " + readText(output);
            return false;
        }
        key_t k = key(machine);
        // Size 0 without IPC_CREAT only looks up what exists under the key; where there is nothing
        // the id is -1, which remove() skips.
        Published entry = {k, shmget(k, 0, 0), semget(k, 0, 0)};
        bool known = false;
        // Publishing again updates the entry of the same key, so the list holds one entry per key
        // with its latest ids.
        for (Published& p : published)
            if (p.key == k) {
                p = entry;  // replaced when it grew
                known = true;
            }
        if (!known) published.push_back(entry);
    }
    return true;
}

void ConfigSegments::remove() {
    for (const Published& p : published) {
        // Only while the id still names the segment of that key.
        struct shmid_ds ds;
        // Comparing the key guards against an id that has since passed to another segment. A
        // segment still attached somewhere lives on until its last detach.
        if (p.shm_id >= 0 && shmctl(p.shm_id, IPC_STAT, &ds) == 0 && ds.shm_perm.__key == p.key)
            shmctl(p.shm_id, IPC_RMID, nullptr);
        struct semid_ds sds;
        // Unlike the segment, a semaphore set goes at once, and processes waiting on it are woken
        // with an error.
        if (p.sem_id >= 0 && semctl(p.sem_id, 0, IPC_STAT, &sds) == 0 && sds.sem_perm.__key == p.key)
            semctl(p.sem_id, 0, IPC_RMID);
    }
    // Makes a second call, such as the destructor's after an explicit remove(), do nothing.
    published.clear();
}

}  // namespace qvharness

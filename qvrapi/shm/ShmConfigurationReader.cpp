/*
 * Loads the program's configuration from a shared memory segment and, as a separate step, puts it
 * in force. The read path goes from the master configuration to a segment key, from the key to a
 * verified snapshot, and from the snapshot's buffers to the stanzas of a ShmConfiguration. When
 * the segment cannot be used, an external configurator program may be run once and the whole path
 * is taken again. putInForce later turns the decoded values into QvConfig stanzas. Failures on the
 * read path are reported as text appended to the caller's string.
 */
#include "config/ShmConfigurationReader.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config/ConfigShmBuffers.h"
#include "config/ConfigStringContainer.h"
#include "config/QvConfigToShm.h"
#include "config/QvShmConfig.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "config/QvStanza.h"
#include "config/StanzaTree.h"
#include "util/QvError.h"

extern char** environ;

// Limit in milliseconds on one run of the configurator; runProgram kills the child once the time
// spent exceeds it.
int ShmConfigurationReader::configuratorTimeoutMs = 60 * 1000;

namespace {

std::mutex program_lock;
string program_path;

// Runs the program with no arguments and the process's environment; its
// exit status, or -1 when it could not run or outlived the wait.
int runProgram(const string& path) {
    pid_t pid;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        // WNOHANG keeps the loop in charge of the time: a result of 0 means the child still runs,
        // and the deadline check below gets its turn.
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;  // reaped elsewhere
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2000 -
        // 800 = 1200 ms.
        long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent > ShmConfigurationReader::configuratorTimeoutMs) {
            // The child can neither catch nor ignore SIGKILL, so the blocking wait that follows
            // does not depend on its cooperation.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10 * 1000);
    }
}

}  // namespace

// The result points into this object's own storage and lasts no longer than it. A kind out of
// range or an unknown name gives null; name itself must not be null, since a string is built from
// it.
const KeywordValues* ShmConfiguration::stanza(StanzaKind kind, const char* name) const {
    if (kind < 0 || kind >= STANZA_KIND_COUNT) return nullptr;
    auto found = stanzas[kind].find(string(name));
    return found == stanzas[kind].end() ? nullptr : &found->second;
}

const KeywordValues& ShmConfiguration::globals() const {
    const KeywordValues* local = stanza(StanzaCluster, QV_LOCAL_CLUSTER_STANZA);
    return local ? *local : none;
}

// Adding a name again replaces its values but keeps its first place: a, b, a leaves the order a, b
// with the values of the second a.
void ShmConfiguration::add(StanzaKind kind, const string& name, const KeywordValues& values) {
    if (stanzas[kind].find(name) == stanzas[kind].end()) order[kind].push_back(name);
    stanzas[kind][name] = values;
}

// Null or an empty path brings back the default lookup in configuratorProgram.
void ShmConfigurationReader::setConfiguratorProgram(const char* path) {
    std::lock_guard<std::mutex> guard(program_lock);
    program_path = path ? path : "";
}

// Without a path set, the program is expected beside the binary that holds read, as dladdr reports
// it: /opt/x/lib/libq.so gives /opt/x/lib/Quivr_configurator.
string ShmConfigurationReader::configuratorProgram() {
    {
        std::lock_guard<std::mutex> guard(program_lock);
        if (!program_path.empty()) return program_path;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ShmConfigurationReader::read), &info) && info.dli_fname) {
        string library = info.dli_fname;
        int slash = library.rfind('/');
        if (slash >= 0) return library.substr(0, slash + 1) + "Quivr_configurator";
    }
    return string("Quivr_configurator");
}

// The environment's key is asked for only when the flag is set and the configured key is 0. If
// that leaves 0, the key is generated from shmkey_pathname; -1 means that this failed.
key_t ShmConfigurationReader::segmentKey(const MasterConfigData& master, const InstallationEnvironment& env) {
    int key = 0;
    if (master._flags & MasterConfigData::SHM_KEY_IS_CONFIGURED) {
        key = master.configured_shmkey;
        int variable = 0;
        if (key == 0 && env.shmKey(&variable)) key = variable;
    }
    if (key != 0) return key;
    try {
        return generateShmKey(master.shmkey_pathname.c_str(), 1);
    } catch (QvError* error) {
        // QvError is thrown by pointer, so the handler has to delete it.
        delete error;
        return -1;
    }
}

// Returns 0 with out filled, -2 when the segment was read but is not current, and -1 for the other
// failures.
int ShmConfigurationReader::readKey(const MasterConfigData& master, key_t key, ShmConfiguration& out,
                                    string& errors) {
    QvShmInstallation installation;
    char resolved[PATH_MAX];
    installation.master_file =
        realpath(master.master_config_file.c_str(), resolved) ? resolved : master.master_config_file.c_str();
    installation.machine_name = installationMachineName(master);
    QvShmSnapshot snap;
    int rc = -1;
    // A segment the writer replaced while it was read is looked up again.
    for (int attempt = 0; attempt < 5; attempt++) {
        try {
            QvShmConfig segment(key, SHM_READ, installation);
            segment.attachShm();
            if (!segment.verifyShm()) {
                errors += "the configuration segment is not this installation's\n";
                return -1;
            }
            rc = segment.readSnapshot(snap);
            if (rc == 0 && !segment.isUpToDate()) {
                errors += "the configuration segment is not current\n";
                return -2;
            }
        } catch (QvError* error) {
            error->explain(errors);
            delete error;
            return -1;
        }
        // Only -2 from readSnapshot leads to another attempt, which attaches through a new
        // QvShmConfig; a fifth -2 ends in the error below.
        if (rc != -2) break;
    }
    if (rc != 0) {
        errors += "the configuration segment holds no published configuration\n";
        return -1;
    }
    // Decoded into a local first, so that a buffer that fails halfway leaves the caller's
    // configuration as it was.
    ShmConfiguration decoded;
    decoded.generation = snap.generation;
    decoded.key = key;
    decoded.sources = snap.sources;
    // Buffers past QV_SHM_BUFFER_COUNT are ignored. A stanza found in two buffers ends with the
    // later one's values, because add replaces them.
    for (size_t i = 0; i < snap.buffers.size() && i < QV_SHM_BUFFER_COUNT; i++) {
        const QvShmBuffer& buffer = snap.buffers[i];
        int ok = readStanzaBuffer(buffer.bytes.data(), (int)buffer.bytes.size(), QV_SHM_CMD,
                                  [&](const string& name, QvStanza& stanza) {
                                      decoded.add(stanza.kind(), name, stanza.getValues());
                                  });
        if (!ok) {
            errors += "a buffer of the configuration segment cannot be read\n";
            return -1;
        }
    }
    out = decoded;
    return 0;
}

int ShmConfigurationReader::read(const InstallationEnvironment& env, ShmConfiguration& out, string& errors,
                                 bool run_configurator) {
    for (int round = 0; round < 2; round++) {
        MasterConfigData master;
        string path = env.masterConfigPath();
        // Read again after the configurator ran: it may have moved the key.
        if (master.read(path.c_str(), errors) != 0) return -1;
        key_t key = segmentKey(master, env);
        if (key == (key_t)-1) {
            errors += path + ": no configuration segment key can be made\n";
            return -1;
        }
        // Kept apart from errors: if the configurator puts things right, the first round's
        // complaint is dropped.
        string why;
        if (readKey(master, key, out, why) == 0) return 0;
        if (round == 1 || !run_configurator) {
            errors += why;
            return -1;
        }
        int rc = runProgram(configuratorProgram());
        // This includes runProgram's -1 for a failed start or a timeout. The caller then gets both
        // the segment's error and the program's result.
        if (rc != 0) {
            string line;
            line.sprintf("%s ended with %d\n", configuratorProgram().c_str(), rc);
            errors += why + line;
            return -1;
        }
    }
    return -1;
}

// Returns 0 before touching QvConfig if there is no local cluster stanza, otherwise 1. The stanzas
// must be added before the cluster is looked up among them.
int ShmConfigurationReader::putInForce(const ShmConfiguration& config) {
    if (config.stanza(StanzaCluster, QV_LOCAL_CLUSTER_STANZA) == nullptr) return 0;
    // One new count stamps every stanza filled in by this call.
    int count = ++QvConfig::global_config_count;
    QvConfig::initialize();
    QvConfig::initialize_default();
    for (int k = 0; k < STANZA_KIND_COUNT; k++) {
        QV_Type type = QvStanza::typeOfKind((StanzaKind)k);
        for (const string& name : config.names((StanzaKind)k)) {
            QvStanza* stanza = QvConfig::add_stanza(name.c_str(), type);
            if (stanza == nullptr) continue;
            Stanza read;
            read.kind = (StanzaKind)k;
            read.name = name;
            read.values = *config.stanza((StanzaKind)k, name.c_str());
            read.config_count = count;
            stanza->initialize(read);
            // Gives back the reference that came with add_stanza, now that the values are in.
            stanza->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    QvStanza* local = QvConfig::find_stanza(QV_LOCAL_CLUSTER_STANZA, QV_ClusterType);
    QvConfig::set_this_cluster(static_cast<QvCluster*>(local));
    if (local != nullptr) local->rel_ref(__PRETTY_FUNCTION__);
    for (const string& name : config.names(StanzaMachine)) {
        if (name == QV_DEFAULT_STANZA) continue;
        QvMachine* machine = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
        // The cast gives null both for a machine that was not found and for one that is not a
        // QvMachine; such names are passed over.
        if (machine != nullptr) machine->reInit();
    }
    return 1;
}

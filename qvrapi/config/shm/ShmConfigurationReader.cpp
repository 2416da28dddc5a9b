#include "config/ShmConfigurationReader.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>

#include "config/ConfigShmBuffers.h"
#include "config/ConfigurationReader.h"
#include "config/QvConfigToShm.h"
#include "config/QvShmConfig.h"
#include "config/QvStanza.h"
#include "config/StanzaTree.h"
#include "thread/Mutex.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/TimedChild.h"

int ShmConfigurationReader::configuratorTimeoutMs = 60 * 1000;

namespace {

// Guards program_path.
Mutex& programLock() {
    static Mutex* m = new Mutex;
    return *m;
}
string program_path;

// Most of the configurator's output that is kept for the caller's message.
const int OUTPUT_LIMIT = 64 * 1024;

// Runs the program with no arguments and the process's environment,
// collecting what it writes (its faults name their files and lines) into
// `output`. The process manager starts and reaps it, as every child of the
// framework, so no second reaper competes with the program's own. Its exit
// status, or -1 (`why` says what happened) when it could not run, was killed
// by a signal or outlived the wait.
int runProgram(const string& path, string& output, string& why, const char* option = nullptr) {
    const char* argv[] = {path.c_str(), option, nullptr};
    int status = -1;
    TimedChild::runMs(path.c_str(), argv, string(), ShmConfigurationReader::configuratorTimeoutMs, OUTPUT_LIMIT,
                      output, why, &status);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void ShmConfigurationReader::setConfiguratorProgram(const char* path) {
    MutexLock guard(programLock());
    program_path = path ? path : "";
}

string ShmConfigurationReader::configuratorProgram() {
    {
        MutexLock guard(programLock());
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

int ShmConfigurationReader::publish(string& errors) {
    string output, failure;
    string program = configuratorProgram();
    int rc = runProgram(program, output, failure, "-p");
    if (rc == 0) return 0;
    string line;
    if (rc > 0) line.sprintf("%s -p ended with %d\n", program.c_str(), rc);
    else line.sprintf("%s -p %s\n", program.c_str(), failure.c_str());
    if (!output.empty() && output[output.length() - 1] != '\n') output += "\n";
    errors += output + line;
    return -1;
}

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
        delete error;
        return -1;
    }
}

int ShmConfigurationReader::readKey(const MasterConfigData& master, key_t key,
                                    std::unique_ptr<Configuration>& out, string& errors) {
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
            if (rc == 0 && !segment.isUpToDate(master.admin_user)) {
                errors += "the configuration segment is not current\n";
                return -2;
            }
        } catch (QvError* error) {
            error->explain(errors);
            delete error;
            return -1;
        }
        if (rc != -2) break;
    }
    if (rc != 0) {
        errors += "the configuration segment holds no published configuration\n";
        return -1;
    }
    // Published stanzas carry their values with the defaults resolved; a
    // name given twice keeps the later.
    StanzaTree tree;
    for (size_t i = 0; i < snap.buffers.size() && i < QV_SHM_BUFFER_COUNT; i++) {
        const QvShmBuffer& buffer = snap.buffers[i];
        int ok = readStanzaBuffer(buffer.bytes.data(), (int)buffer.bytes.size(), QV_SHM_CMD,
                                  [&](const string& name, QvStanza& stanza) {
                                      Stanza& made = tree.add(stanza.kind(), name.c_str(), "", 0);
                                      made.own = stanza.getValues();
                                      made.values = stanza.getValues();
                                  });
        if (!ok) {
            errors += "a buffer of the configuration segment cannot be read\n";
            return -1;
        }
    }
    std::unique_ptr<Configuration> made =
        ConfigurationReader::fromPublished(master, tree, snap.sources, snap.generation, errors);
    if (!made) return -1;
    out = std::move(made);
    return 0;
}

std::unique_ptr<Configuration> ShmConfigurationReader::read(const InstallationEnvironment& env,
                                                            string& errors, bool run_configurator) {
    for (int round = 0; round < 2; round++) {
        MasterConfigData master;
        string path = env.masterConfigPath();
        // Read again after the configurator ran: it may have moved the key.
        if (master.read(path.c_str(), errors) != 0) return nullptr;
        key_t key = segmentKey(master, env);
        if (key == (key_t)-1) {
            errors += path + ": no configuration segment key can be made\n";
            return nullptr;
        }
        string why;
        std::unique_ptr<Configuration> out;
        if (readKey(master, key, out, why) == 0) return out;
        if (round == 1 || !run_configurator) {
            errors += why;
            return nullptr;
        }
        string output, failure;
        int rc = runProgram(configuratorProgram(), output, failure);
        if (rc != 0) {
            string line;
            if (rc > 0) line.sprintf("%s ended with %d\n", configuratorProgram().c_str(), rc);
            else line.sprintf("%s %s\n", configuratorProgram().c_str(), failure.c_str());
            if (!output.empty() && output[output.length() - 1] != '\n') output += "\n";
            errors += why + output + line;
            return nullptr;
        }
        // What it says on success (its warnings) belongs in the caller's log.
        if (!output.empty())
            dprintfx(D_ALWAYS, "%s: %s reported:\n%s", dprintf_command(),
                     configuratorProgram().c_str(), output.c_str());
    }
    return nullptr;
}

#include "config/InstallationEnvironment.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>

#include "config/MasterConfigData.h"
#include "util/TextFunctions.h"

ProcessIds ProcessIds::current() {
    ProcessIds ids;
    ids.real_uid = getuid();
    ids.effective_uid = geteuid();
    ids.real_gid = getgid();
    ids.effective_gid = getegid();
    ids.secure_exec = getauxval(AT_SECURE) != 0;
    return ids;
}

bool ProcessIds::setId() const {
    // AT_SECURE stays set after a set-id program gives its privileges up,
    // so a program that dropped to the real ids is still known for one.
    return secure_exec || real_uid != effective_uid || real_gid != effective_gid;
}

bool InstallationEnvironment::trusted() const { return !ids.setId() || ids.real_uid == 0; }

bool InstallationEnvironment::configVariableSet() const {
    return trusted() && getenv("QUIVR_CONFIG") != nullptr;
}

string InstallationEnvironment::masterConfigPath() const {
    const char* path = trusted() ? getenv("QUIVR_CONFIG") : nullptr;
    if (path == nullptr || *path == '\0') return string(MasterConfigData::defaultPath());
    return string(path);
}

bool InstallationEnvironment::shmKey(int* key) const {
    const char* text = trusted() ? getenv("QUIVR_SHM_KEY") : nullptr;
    if (text == nullptr) return false;
    if (key) *key = atoix(text);
    return true;
}

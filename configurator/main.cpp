// Quivr_configurator: installed set-user-id root. Whoever runs it, the
// decision who may write is made before any IPC call: root and the
// administrator keep root (the administrator's run still opens the files
// the configuration names as the administrator); anyone else drops to
// their own uid for good and may only read the configuration.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "Configurator.h"
#include "config/MasterConfigData.h"
#include "util/Dprintf.h"
#include "util/String.h"
#include "util/ZUXErrorLog.h"

namespace {

const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/') base = p + 1;
    return base;
}

// The administrator of the system's own installation. The environment is
// not consulted: it belongs to the caller.
bool isAdministrator(uid_t uid) {
    MasterConfigData master;
    string errors;
    if (master.read(MasterConfigData::defaultPath(), errors) != 0) return false;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r(master.admin_user.c_str(), &entry, buffer, sizeof(buffer), &found) != 0 || !found)
        return false;
    return found->pw_uid == uid;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = argc > 0 && argv[0] ? argv[0] : "Quivr_configurator";
    set_dprintf_command("Quivr_configurator");
    if (geteuid() != 0 && seteuid(0) != 0) {
        dprintfx((DebugFlags)3, "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 "Quivr_configurator");
        string text;
        text.sprintf("%s owner must be root, and set-user-id bit set. Exiting.", name);
        ZUXErrorLog(0x7E329831, __FILE__, __LINE__, "Quiverstack 0.1", text.c_str());
        return 1;
    }
    uid_t real = getuid();
    bool privileged = real == 0 || isAdministrator(real);
    if (!privileged) {
        gid_t group = getgid();
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(real, real, real) != 0) {
            fprintf(stderr, "%s: Cannot give up the set-user-id identity.\n", baseName(name));
            return 1;
        }
    }

    Configurator* configurator = new Configurator(privileged);
    int rc = configurator->main(argc, argv);
    if (rc == 0)
        rc = configurator->run();
    else
        rc = configurator->early_exit >= 0 ? configurator->early_exit : 1;
    delete configurator;
    fflush(stdout);
    return rc;
}

#include "SelfCheckProcess.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "fwork/HostMap.h"
#include "fwork/SecurityUsers.h"
#include "util/UserLookup.h"

std::string SelfCheckProcess::loopbackHostName() {
    char name[256] = "";
    if (gethostname(name, sizeof(name) - 1) != 0 || !HostMap::validHostName(name))
        return "localhost";
    return name;
}

int SelfCheckProcess::initialize(int argc, char** argv) {
    std::string me = loopbackHostName();
    std::string map = std::string(loopbackAddress()) + " " + me + "\n";
    // Built in: the listeners name a peer by its address, and both peers
    // are this machine on the loopback address.
    HostMap::theHostMap().parse(map.c_str(), "qvselfcheck");
    setHostName(me.c_str());
    // Both peers run as the user who started the check, so that user is
    // the daemons' user of this private installation (root always is).
    struct passwd entry;
    char* buffer = nullptr;
    if (getpwuid_qv(getuid(), &entry, &buffer, 1024) == 0)
        SecurityUsers::install(std::vector<string>(), entry.pw_name);
    free(buffer);
    return QvNetProcess::initialize(argc, argv);
}

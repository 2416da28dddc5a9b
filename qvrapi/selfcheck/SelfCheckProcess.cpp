#include "SelfCheckProcess.h"

#include <unistd.h>

#include "fwork/HostMap.h"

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
    return QvNetProcess::initialize(argc, argv);
}

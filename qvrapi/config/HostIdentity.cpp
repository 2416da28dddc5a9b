/*
 * Works out this host's name, which machines the configuration lists and which are admitted, and
 * puts the host map text kept in the configuration in force.
 */
#include "config/HostIdentity.h"

#include <unistd.h>

#include "fwork/HostMap.h"

string HostIdentity::localHostName(const MasterConfigData& master) {
    if (!master.host_name.empty()) return master.host_name;
    // Zeroed and passed one byte short, so the name ends in a null even if it was cut off.
    char name[256] = "";
    if (gethostname(name, sizeof(name) - 1) != 0) name[0] = '\0';
    return string(name);
}

std::vector<string> HostIdentity::machineList() const {
    std::vector<string> names;
    for (const string& name : config.stanzas().names(StanzaMachine))
        if (name != QV_DEFAULT_STANZA) names.push_back(name);
    return names;
}

bool HostIdentity::onMachineList(const char* name) const {
    // Machine names compare byte for byte, as the machine registry does.
    return string(name) != QV_DEFAULT_STANZA && config.stanza(name, StanzaMachine) != nullptr;
}

bool HostIdentity::admitted(const char* name) const {
    // Without machine authentication any name passes, even one that is on no list.
    return onMachineList(name) || !machineAuthentication();
}

int HostIdentity::installHostMap(HostMap& map) const {
    if (config.hostMapFile().empty()) return 0;
    return map.parse(config.hostMapText().c_str(), config.hostMapFile().c_str());
}

int HostIdentity::installHostMap() const { return installHostMap(HostMap::theHostMap()); }

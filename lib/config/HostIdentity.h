// Who this host is in the configuration: its name (the system's host name,
// or QuivrHostName of the master file so that a test installation can run
// several machines on one host), the cluster machine list (the machine
// stanzas), the machine authentication switch, and the host map that
// tells the framework which machine an address belongs to. Reads a
// Configuration, which must outlive it; any thread.
#ifndef QV_CONFIG_HOST_IDENTITY_H
#define QV_CONFIG_HOST_IDENTITY_H

#include <vector>

#include "config/Configuration.h"
#include "util/String.h"

class HostMap;

class HostIdentity {
public:
    explicit HostIdentity(const Configuration& config) : config(config) {}

    // QuivrHostName of the master file when set, else gethostname().
    static string localHostName(const MasterConfigData& master);
    string localHostName() const { return localHostName(config.master()); }

    // Names of the machine stanzas, "default" left out, in the
    // configuration's order: file order when it was read from the files,
    // name order when it was read from the segment.
    std::vector<string> machineList() const;
    bool onMachineList(const char* name) const;
    // MACHINE_AUTHENTICATE: only listed machines may take part (on by default).
    bool machineAuthentication() const { return config.boolean("MACHINE_AUTHENTICATE"); }
    // A machine may take part: listed, or authentication is off.
    bool admitted(const char* name) const;

    // Puts the configuration's host map in force in `map` (the process's map
    // by default). A configuration without HOST_MAP_FILE leaves the map alone.
    // 0, or -1 when the map refused it (it was checked when read, so only a
    // changed map class can refuse it).
    int installHostMap(HostMap& map) const;
    int installHostMap() const;

private:
    const Configuration& config;
};

#endif

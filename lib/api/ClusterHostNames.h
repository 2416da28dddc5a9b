// The host lists of the administration commands: the cluster's machines as
// the resource manager knows them, the hosts registered in the
// configuration database, a typed name completed, and the one-host list of
// a command aimed at one machine. One thread (a command's) calls these.
#ifndef QV_API_CLUSTER_HOST_NAMES_H
#define QV_API_CLUSTER_HOST_NAMES_H

#include <vector>

#include "util/String.h"

// Fills `names` with every machine of the machines query of the resource
// manager, in its order: their count, or -1 when no answer came.
int getClusterMachineNamesFromResd(std::vector<string>& names);

// Fills `names` with the hosts registered in the configuration database of
// this installation: their count, or -1 when the database cannot be read.
int getRegisteredHostNames(std::vector<string>& names);

// A host name as the user typed it, completed (adjustHostName).
void formFullHostname(string& name);

// The host list of a command aimed at one host (-h); empty otherwise.
void set_ptp_hostlist(const std::vector<string>& hosts);
const std::vector<string>& ptp_hostlist();

// Whether `name` can be a machine name: 1 to 255 letters, digits, '-',
// '.' and '_'. Names that pass are safe as one word of a command line.
bool isMachineName(const char* name);

#endif

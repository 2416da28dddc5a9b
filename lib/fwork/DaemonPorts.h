// The listening ports of this machine as the daemon port check counts them
// (QvNetProcess::daemon_running): a listener bound to one of the machine's
// addresses or to the wildcard address, from the kernel's socket tables.
#ifndef QV_FWORK_DAEMON_PORTS_H
#define QV_FWORK_DAEMON_PORTS_H

#include <vector>

// The ports, from one reading of the tables: a busy machine's tables hold
// many thousand closed connections, so a check of several ports reads them
// once.
std::vector<int> listeningPorts();

#endif

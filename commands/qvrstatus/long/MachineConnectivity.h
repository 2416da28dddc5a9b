// The fabric connectivity of a machine: its switch adapters condensed to
// one "network:connected" pair per network.
#ifndef QV_COMMANDS_QVRSTATUS_LONG_MACHINE_CONNECTIVITY_H
#define QV_COMMANDS_QVRSTATUS_LONG_MACHINE_CONNECTIVITY_H

#include "util/String.h"

class QvMachine;

typedef struct {
    unsigned long long network_id;
    int connect_status;  // 1 when an adapter on the network is connected
} QVSTATUS_MACH_CONN;

// Replaces `out` with "id:status" per network, in first-seen order,
// separated by ","; the switch adapters are those an aggregate adapter
// manages when the machine has one, else the machine's own (striped ones
// left out). A null machine leaves `out` as it is.
void MachineConnectivityInfo(QvMachine* machine, string& out);

#endif

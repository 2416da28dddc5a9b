// The sets keyed by machine that a step and a node carry: a step's
// per-machine Status and a node's per-machine usage. Entries are found by
// machine name (Machine::nameCompare). Decoded keys are looked up in the
// process's machine registry (locate 1: the machine must be filed there)
// or, for a set sent with locate 0, made as unfiled machines. The set's
// holder (the step or node) guards it.
#ifndef QV_JOB_MACHINE_STATUS_SET_H
#define QV_JOB_MACHINE_STATUS_SET_H

#include "config/QvMachine.h"
#include "job/NodeMachineUsage.h"
#include "job/Status.h"
#include "util/AttributedSetX.h"

struct MachineRegistry {
    // The filed machine of the key's name, with a reference for the caller.
    static QvMachine* locate(Element& key) { return QvMachine::locate(key); }
    // A new unfiled machine of that name; null for a name that is no host.
    static QvMachine* allocate(Element& key) { return QvMachine::allocate(key); }
    static const bool looksUp = true;
    static const bool createsByKey = true;
};

typedef AttributedSetX<QvMachine, Status, MachineRegistry> MachineStatusSet;
typedef AttributedSetX<QvMachine, NodeMachineUsage, MachineRegistry> MachineUsageSet;

#endif

// What qvrstatus's listings ask of a machine's adapters. Both walk the
// adapter list from its first entry and stop at its last or at an empty
// entry.
#ifndef QV_COMMANDS_QVRSTATUS_MACHINE_ADAPTERS_H
#define QV_COMMANDS_QVRSTATUS_MACHINE_ADAPTERS_H

class QvMachine;

// 1 when an adapter of the machine is an aggregate adapter; 0 for a null
// machine, no adapter or none of that kind.
int MachineHasAggregateAdapter(const QvMachine* machine);
// 1 when an adapter of the machine is an InfiniBand adapter or port, else 0.
int isMachineHasIBswitchAdapters(const QvMachine* machine);

#endif

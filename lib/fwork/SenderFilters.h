// Command filters that take a transaction only from one machine, as a
// transaction's commandFilter answers: 0 accepts, 1 refuses. A missing
// sender, or a wanted machine not known yet, is refused. Machines compare
// by name (Machine::nameCompare).
#ifndef QV_FWORK_SENDER_FILTERS_H
#define QV_FWORK_SENDER_FILTERS_H

class Machine;

// Only `wanted`.
int sameMachineOnly(Machine* sender, Machine* wanted);
// Only the daemon's own machine (its master).
int ownMachineOnly(Machine* sender);

#endif

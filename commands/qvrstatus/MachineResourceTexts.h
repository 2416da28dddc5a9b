// The consumable-resource and MCM texts the short and long machine records
// carry, built from a machine of the resource manager's answer.
#ifndef QV_COMMANDS_QVRSTATUS_MACHINE_RESOURCE_TEXTS_H
#define QV_COMMANDS_QVRSTATUS_MACHINE_RESOURCE_TEXTS_H

class QvMachine;

// The machine's resources, each text once, joined by blanks up to `limit`
// characters (0: no limit); null without any. Under RSET_MCM_AFFINITY and
// RSET_CONSUMABLE_CPUS ConsumableCpus shows the CPUs instead of amounts:
// the free ones, or with `wholeCpuManager` the CPU manager's text; RDMA is
// left out on a machine with InfiniBand adapters. A resource's marks set
// resources_from_startd and resource_generated. A heap text (free() it).
char* consumableResourcesText(QvMachine* machine, bool wholeCpuManager, int limit);
// Under RSET_MCM_AFFINITY: the machine's MCM lines, each indented by
// `margin` blanks, the whole stripped of its outer white space with
// `strip`; else null. A heap text (free() it).
char* mcmsText(QvMachine* machine, int margin, bool strip);

#endif

// The machines of a parallel step as the tree its start order fans out
// over, each with its status there.
#ifndef QV_COMMANDS_QVRQUEUE_MACHINE_TREE_H
#define QV_COMMANDS_QVRQUEUE_MACHINE_TREE_H

#include <vector>

#include "DisplayRecords.h"

// The tree's fan-out and its machines in start order (not owned), both
// set again for each parallel step.
extern int hic_fan_out;
extern std::vector<QVQ_MACH*> step_all_machines;

// Prints the subtree of the machine at `index` in preorder, its children
// at index + i * stride (i = 1 .. hic_fan_out); at index 0 a heading
// first, naming `cluster` when given. "SOME_RUNNING" shows as "RUNNING".
// `level` does not change the output.
void DisplayStepHTreePreorder(int index, int level, int stride, const char* cluster);

#endif

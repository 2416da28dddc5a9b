/*
 * Prints the machines of a parallel step as a tree computed from positions in a flat table. The
 * caller fills step_all_machines and hic_fan_out, then starts at index 0 with stride 1; each level
 * multiplies the stride by the fan-out.
 */
#include "MachineTree.h"

#include <algorithm>
#include <cstring>

#include "cmdutil/CmdUtil.h"

int hic_fan_out = 0;
std::vector<QVQ_MACH*> step_all_machines;

void DisplayStepHTreePreorder(int index, int level, int stride, const char* cluster) {
    if (index < 0 || index >= (int)step_all_machines.size()) return;
    if (index == 0) {
        if (cluster != nullptr) {
            dprintfx(USER_MESSAGE, 14, 822, "\nJob Step Status on Allocated Hosts, from cluster %1$s\n", cluster);
        } else {
            dprintfx(USER_MESSAGE, 14, 777, "Job Step Status on Allocated Hosts \n");
            dprintfx(USER_MESSAGE, 14, 778, "----------------------------------\n\n");
        }
    }
    QVQ_MACH* machine = step_all_machines[index];
    const char* status = machine->status != nullptr ? machine->status : "";
    if (strcmp(status, "SOME_RUNNING") == 0) status = "RUNNING";
    dprintfx(USER_MESSAGE, 14, 779, "    %1$s:%2$s\n", machine->name != nullptr ? machine->name : "", status);
    // Children past the table's end have none either: a large fan-out stops
    // there instead of overflowing the index.
    long long count = (long long)step_all_machines.size();
    int next = (int)std::min<long long>((long long)stride * hic_fan_out, count);
    // With fan-out 3 and seven machines, m1 has stride 3: m4 is its child, while 7 is past the
    // end. A fan-out of 0 prints no children.
    for (long long i = 1; i <= hic_fan_out && index + i * stride < count; i++)
        DisplayStepHTreePreorder((int)(index + i * stride), level + 1, next, cluster);
}

// The start daemon information of machine groups as one buffer, as the
// resource manager sends it to the central manager and a region manager
// sends it to the resource manager (228): for each group `keep` lets
// through, in name order, its name and the group with its members' data,
// then "END", coded under `route_word`.
//
// The groups are taken with references under the groups' registry lock and
// coded after it is given back, each without its own lock: a group's
// members are coded under their machines' locks, and a start daemon report
// takes its machine's lock before its group's.
#ifndef QV_CONFIG_MACHINE_GROUP_BUFFER_H
#define QV_CONFIG_MACHINE_GROUP_BUFFER_H

#include <functional>

class QvMachineGroup;
struct datum;

// Fills `data` (malloc'd bytes for the caller, who frees data.dptr): 1, or
// 0 when the buffering failed (logged; `data` is then not to be sent). An
// empty `keep` keeps every group.
int bufferMachineGroups(datum& data, int route_word, const std::function<bool(QvMachineGroup&)>& keep);

#endif

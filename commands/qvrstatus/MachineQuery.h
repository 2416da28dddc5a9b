// qvrstatus's reads from the resource manager: the handle, the queries and
// their failures, and the -T test of a machine's topology names.
#ifndef QV_COMMANDS_QVRSTATUS_MACHINE_QUERY_H
#define QV_COMMANDS_QVRSTATUS_MACHINE_QUERY_H

#include "util/String.h"

class QvrHandle;
class QvrQuery;
struct QvrFilter;

// Opens the handle and reads the configured resource manager; a failure
// prints its message and ends the command with 1.
QvrHandle* openResourceManager();

// Runs a query of `type` with its filters (none when `filter` is null);
// the objects (NULL-terminated, null for none) stay on *query. A failure
// prints its message and ends the command with 1.
void** runQuery(QvrHandle* handle, QvrQuery** query, int type, const QvrFilter* filter);
// The same with a host filter over `hosts` when not null.
void** runQuery(QvrHandle* handle, QvrQuery** query, int type, char** hosts);

// Whether one of the machine's topology names ("supernode_007", ...) is
// `group`.
bool inTopologyGroup(QvrHandle* handle, void* machine, const string& group);

#endif

/*
 * Opens the connection to the resource manager and fetches objects from it, turning failures into
 * a message and the end of the command, so callers need no error paths. The handle comes first:
 * opening it also sets the globals that a failed query's message reads. The topology test then
 * works on a single machine object of an answer.
 */
#include "MachineQuery.h"

#include <cstdio>

#include "StatusGlobals.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "api/ResourceManagerApiProcess.h"
#include "cmdutil/CmdUtil.h"
#include "config/Configuration.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

QvrHandle* openResourceManager() {
    QvrHandle* handle = openResourceManagerHandle(ResourceManager);
    api_process = ResourceManagerApiProcess::theResourceManagerApiProcess;
    activeResd = strdupx(ResourceManager.c_str());
    return handle;
}

void** runQuery(QvrHandle* handle, QvrQuery** query, int type, char** hosts) {
    QvrFilter host = {QVR_QUERY_HOST, hosts};
    // The conditional has pointer-to-filter type even when it yields null, which selects the other
    // overload; a bare nullptr would fit both.
    return runQuery(handle, query, type, hosts != nullptr ? &host : nullptr);
}

void** runQuery(QvrHandle* handle, QvrQuery** query, int type, const QvrFilter* filter) {
    QvError* error = nullptr;
    if (qvr_query_set(handle, query, type, filter != nullptr ? 1 : 0, filter, &error) != 0) exitWithQueryError(error);
    void** objects = nullptr;
    int rc = qvr_query_get_data(handle, *query, QVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &error);
    // A lost connection gets its own message, naming the host in use at that moment. It reads
    // api_process, so openResourceManager() must have run.
    if (rc == QVR_API_COMM_ERROR) {
        dprintfx(USER_MESSAGE, 16, 113,
                 "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
                 MyName, "Quivr_resource_mgr", api_process->currentResourceManagerHost().c_str());
        exitCommand(1);
    }
    if (rc != 0) exitWithQueryError(error);
    return objects;
}

bool inTopologyGroup(QvrHandle* handle, void* machine, const string& group) {
    const struct {
        const char* prefix;
        int id;
    } NAMES[] = {{"supernode_", QVR_MachineSupernode},
                 {"segment_", QVR_MachineSuperSegment},
                 {"shuffle_", QVR_MachineShuffleExchangeSegment},
                 {"sector_", QVR_MachineSector}};
    for (const auto& n : NAMES) {
        int number = -1;
        QvError* error = nullptr;
        // A value that cannot be read is no failure here: `number` stays -1 and the next name is
        // tried.
        if (qvr_get_data(handle, machine, n.id, &number, &error) != 0) delete error;
        if (number == -1) continue;
        char name[64];
        // Numbers are padded to three digits, so 7 matches "supernode_007" but not "supernode_7",
        // and 1234 gives "supernode_1234".
        snprintf(name, sizeof name, "%s%03d", n.prefix, number);
        if (strcmpx(name, group.c_str()) == 0) return true;
    }
    return false;
}

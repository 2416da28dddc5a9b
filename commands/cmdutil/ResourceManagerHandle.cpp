/*
 * Opens the query handle and finds the first resource manager in the process's configuration. Each
 * failed step prints its message and ends the command, so a caller that gets the handle back also
 * has a name that is not empty in `primary`.
 */
#include "ResourceManagerHandle.h"

#include <memory>
#include <vector>

#include "CmdUtil.h"
#include "api/QvrApi.h"
#include "api/ResourceManagerApiProcess.h"
#include "config/Configuration.h"
#include "util/QvError.h"

void exitWithQueryError(QvError* error) {
    QvError::explain(error, D_ALWAYS);
    delete error;
    exitCommand(1);
}

QvrHandle* openResourceManagerHandle(string& primary) {
    QvrHandle* handle = nullptr;
    QvError* error = nullptr;
    if (qvr_init_resmgr(QVR_API_VERSION, &handle, &error) != 0) exitWithQueryError(error);
    ResourceManagerApiProcess* process = ResourceManagerApiProcess::theResourceManagerApiProcess;
    if (process == nullptr || !process->hasConfiguration()) {
        dprintfx(USER_MESSAGE, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        exitCommand(1);
    }
    std::shared_ptr<const Configuration> config = process->configuration();
    // A null configuration becomes an empty list and so ends in the same message as a missing or
    // empty entry.
    std::vector<string> managers = config ? config->list("RESOURCE_MGR_LIST") : std::vector<string>();
    if (managers.empty() || managers[0].length() == 0) {
        dprintfx(PLAIN_MESSAGE, "%1$s: The resource manager is not defined in the Quiverstack configuration file.\n",
                 MyName);
        exitCommand(1);
    }
    primary = managers[0];
    return handle;
}

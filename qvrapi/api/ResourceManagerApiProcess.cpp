/*
 * Keeps the one process object behind resource manager handles and answers which hosts to ask.
 * create() adopts or installs that object and starts it up on every call. A host set through
 * currentResourceManagerHost takes precedence over the configured one, and host_mtx guards it.
 */
#include "api/ResourceManagerApiProcess.h"

#include <algorithm>

#include "config/Configuration.h"
#include "util/QvError.h"

ResourceManagerApiProcess* ResourceManagerApiProcess::theResourceManagerApiProcess = nullptr;

ResourceManagerApiProcess* ResourceManagerApiProcess::create() {
    if (theResourceManagerApiProcess == nullptr) {
        // ApiProcess::create may have made it already.
        ResourceManagerApiProcess* process = dynamic_cast<ResourceManagerApiProcess*>(ApiProcess::theApiProcess);
        if (process == nullptr) {
            // A process object of another type cannot be adopted, and installing a second one
            // beside it is refused.
            if (ApiProcess::theApiProcess != nullptr || QvNetProcess::theQvNetProcess != nullptr)
                throw new QvError(
                    "The process already has a process object; it cannot open a resource manager handle.");
            process = make();
            install(process);
        }
        theResourceManagerApiProcess = process;
    }
    theResourceManagerApiProcess->startUp();
    return theResourceManagerApiProcess;
}

string ResourceManagerApiProcess::currentResourceManagerHost() {
    {
        // The inner block releases the lock before resourceManagerHost() is called.
        MutexLock hold(host_mtx);
        if (!current_host.empty()) return current_host;
    }
    return resourceManagerHost();
}

void ResourceManagerApiProcess::currentResourceManagerHost(const string& host) {
    MutexLock hold(host_mtx);
    current_host = host;
}

std::vector<string> ResourceManagerApiProcess::resourceManagerHosts() {
    std::vector<string> hosts;
    auto add = [&](const string& host) {
        // Skips empty and repeated names, so the configured host stays first even when
        // RESOURCE_MGR_LIST names it again.
        if (host.length() > 0 && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    };
    add(resourceManagerHost());
    std::shared_ptr<const Configuration> config = configuration();
    if (config)
        for (const string& host : config->list("RESOURCE_MGR_LIST")) add(host);
    return hosts;
}

// The API process of the resource manager interface: made by the first
// qvr_init_resmgr of a process (later handles share it), or earlier by
// ApiProcess::create, and kept until the process ends. It records the resource manager host the queries last
// reached, which the commands name in their messages.
#ifndef QV_API_RESOURCE_MANAGER_API_PROCESS_H
#define QV_API_RESOURCE_MANAGER_API_PROCESS_H

#include <vector>

#include "api/ApiProcess.h"
#include "util/String.h"

class ResourceManagerApiProcess : public ApiProcess {
public:
    // The process's object, made and started (configuration read) on the
    // first call. Throws a new QvError when the process already has a
    // process object of another kind.
    static ResourceManagerApiProcess* create();
    static ResourceManagerApiProcess* theResourceManagerApiProcess;

    // The host that answered the last query, or, when none answered, the
    // last one tried; before any query, the first host to try.
    string currentResourceManagerHost();
    void currentResourceManagerHost(const string& host);

    // The hosts a query tries, in order: resourceManagerHost() first, then
    // the rest of RESOURCE_MGR_LIST, each once.
    std::vector<string> resourceManagerHosts();

private:
    friend class ApiProcess;
    ResourceManagerApiProcess() = default;
    // A new object, not installed.
    static ResourceManagerApiProcess* make() { return new ResourceManagerApiProcess(); }

    Mutex host_mtx;  // guards current_host
    string current_host;
};

#endif

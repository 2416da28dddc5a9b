/*
 * Gathers the cluster's host names from two sources and checks how a name is spelled. One source
 * is a machine query to the resource manager, the other the list of registered hosts in the
 * configuration database; both return the number of names, or -1 when the source gave no list. A
 * point-to-point host list is also kept for the whole process, replaced as a whole by its setter
 * and handed out by reference.
 */
#include "api/ClusterHostNames.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "api/ApiProcess.h"
#include "api/QvrApi.h"
#include "api/QvrDataIds.h"
#include "config/Configuration.h"
#include "config/QvConfig.h"
#include "fwork/HostNameCompletion.h"
#include "util/Dprintf.h"
#include "util/QvError.h"

namespace {
std::vector<string> point_to_point_hosts;
}  // namespace

int getClusterMachineNamesFromResd(std::vector<string>& names) {
    names.clear();
    QvrHandle* handle = nullptr;
    QvrQuery* query = nullptr;
    QvError* error = nullptr;
    int count = -1;
    if (qvr_init_resmgr(QVR_API_VERSION, &handle, &error) == 0 &&
        qvr_query_set(handle, &query, QVR_MACHINES_QUERY, 0, nullptr, &error) == 0) {
        void** machines = nullptr;
        if (qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, nullptr, &machines, &error) == 0) {
            for (int i = 0; machines != nullptr && machines[i] != nullptr; i++) {
                char* name = nullptr;
                // A machine whose name cannot be read is left out and its error dropped, so that
                // one bad entry does not cost the whole list.
                if (qvr_get_data(handle, machines[i], QVR_MachineName, &name, &error) == 0 && name != nullptr)
                    names.push_back(string(name));
                free(name);
                delete error;
                error = nullptr;
            }
            // Set only once the query has given its data, so 0 means no names were found and -1
            // that the query failed.
            count = (int)names.size();
        }
    }
    if (error != nullptr) {
        dprintfx(D_ALWAYS, "%s\n", qvr_error(error));
        delete error;
        error = nullptr;
    }
    if (query != nullptr) qvr_query_free_data(handle, &query, &error);
    delete error;
    error = nullptr;
    if (handle != nullptr) qvr_free_resmgr(&handle, &error);
    delete error;
    return count;
}

int getRegisteredHostNames(std::vector<string>& names) {
    names.clear();
    ApiProcess* process = ApiProcess::theApiProcess;
    std::shared_ptr<const Configuration> config = process ? process->configuration() : nullptr;
    // Registered hosts are asked for only when the master configuration names a database as its
    // source.
    if (!config || !(config->master()._flags & MasterConfigData::SOURCE_IS_DB)) return -1;
    if (!QvConfig::initDBConnectionPool(config->master(), 1, 1)) return -1;
    std::vector<string> hosts;
    int rc = QvConfig::getRegisteredHostList(hosts);
    QvConfig::terminateDBConnectionPool();
    if (rc != 0) return -1;
    names = hosts;
    return (int)names.size();
}

void formFullHostname(string& name) { adjustHostName(name); }

void set_ptp_hostlist(const std::vector<string>& hosts) { point_to_point_hosts = hosts; }

const std::vector<string>& ptp_hostlist() { return point_to_point_hosts; }

bool isMachineName(const char* name) {
    if (name == nullptr) return false;
    size_t length = strlen(name);
    if (length == 0 || length > 255) return false;
    for (size_t i = 0; i < length; i++) {
        // isalnum is undefined for negative values, which a plain char above 127 may have.
        unsigned char c = (unsigned char)name[i];
        if (!isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

/*
 * Serves the key generation request of the cluster authentication call. The request is checked
 * first. A process object then gives access to the configuration, where SSL_KEY_DIRECTORY names
 * the folder and CLUSTER_NAME goes into the certificate with the machine's name; makeClusterKeys
 * does the writing. Failures found on the way return -1, with a QvError where the caller gave a
 * place for one.
 */
#include "api/QvrClusterAuth.h"

#include <unistd.h>

#include <string>

#include "ClusterKeyFiles.h"
#include "api/ApiProcess.h"
#include "api/QvrApi.h"
#include "config/Configuration.h"
#include "fwork/Machine.h"
#include "util/QvError.h"

namespace {

int fail(QvError** error, const std::string& text) {
    if (error != nullptr) *error = new QvError("qvr_cluster_auth: %s", text.c_str());
    return -1;
}

// The name this installation's machine goes by: the local machine of the
// configuration, else the system's host name.
std::string machineName() {
    if (Machine* self = NetProcess::localMachine()) {
        std::string name = self->getName().c_str();
        if (!name.empty()) return name;
    }
    // gethostname gets one byte less than the buffer, which starts as zeros, so even a name of 255
    // characters stays terminated.
    char host[256] = "";
    if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
    return host;
}

}  // namespace

int qvr_cluster_auth(int version, QvrClusterAuthRequest* request, QvError** error) {
    if (version != QVR_API_VERSION)
        return fail(error, "Version " + std::to_string(version) + " of the query interface is not supported.");
    if (request == nullptr || request->operation == nullptr) return fail(error, "No operation was given.");
    if (*request->operation != QVR_CLUSTER_AUTH_GENKEY)
        return fail(error, std::to_string(*request->operation) + " is not a cluster authentication operation.");
    ApiProcess* process = nullptr;
    try {
        process = ApiProcess::create(1);
    } catch (QvError* e) {
        // The caught error goes to the caller as it is; with no place to put it, it is deleted
        // here.
        if (error != nullptr) *error = e;
        else delete e;
        return -1;
    }
    std::shared_ptr<const Configuration> config = process->configuration();
    if (!process->hasConfiguration() || !config) return fail(error, "The configuration could not be read.");
    std::string directory = config->text("SSL_KEY_DIRECTORY").c_str();
    if (directory.empty())
        return fail(error, "The SSL_KEY_DIRECTORY keyword of the configuration must name the folder of the keys.");
    std::string why;
    if (!clusterkeys::makeClusterKeys(directory, machineName(), config->text("CLUSTER_NAME").c_str(), why))
        return fail(error, "The key material in " + directory + " could not be made: " + why + ".");
    return 0;
}

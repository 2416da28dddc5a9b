/*
 * Makes a cluster's key folder on construction, keeping the reason for a failure in the object
 * instead of throwing, then changes whom the cluster trusts by writing or deleting files in its
 * authorized_keys.
 */
#include "ClusterKeys.h"

#include <unistd.h>

#include "ClusterKeyFiles.h"
#include "WholeFile.h"

namespace qvharness {

ClusterKeys::ClusterKeys(const std::string& folder, const std::string& cluster, const std::string& machine)
    : path(folder), name(cluster) {
    made = clusterkeys::makeClusterKeys(folder, machine, cluster, reason);
}

bool ClusterKeys::trust(const ClusterKeys& other, const std::string& as, bool certificate) {
    std::string bytes =
        readWhole(other.folder() + "/" + (certificate ? clusterkeys::CERTIFICATE_FILE : clusterkeys::PUBLIC_KEY_FILE));
    // An empty read counts as failure, so an authorized key already there is not overwritten with
    // nothing.
    if (bytes.empty()) return false;
    std::string why;
    return clusterkeys::replaceFile(authorizedKeys() + "/" + (as.empty() ? other.cluster() : as) + ".pem", bytes, 0644,
                                    why);
}

bool ClusterKeys::distrust(const std::string& cluster) {
    return unlink((authorizedKeys() + "/" + cluster + ".pem").c_str()) == 0;
}

}  // namespace qvharness

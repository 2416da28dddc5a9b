// A cluster's TLS key folder for tests, made as qvrclusterauth makes it
// ("private.pem", "public.pem", "certificate.pem", "authorized_keys"), in a
// folder of the test's tree; other clusters are trusted by copying their
// public key (or certificate) into its "authorized_keys" as
// "<cluster>.pem". The test owns it; one thread uses it.
#ifndef QV_TESTS_HARNESS_CLUSTER_KEYS_H
#define QV_TESTS_HARNESS_CLUSTER_KEYS_H

#include <string>

namespace qvharness {

class ClusterKeys {
public:
    // Makes the material of `cluster` (its certificate naming `machine`) in
    // `folder`; ok() says whether it was made, why() why not.
    ClusterKeys(const std::string& folder, const std::string& cluster, const std::string& machine);

    bool ok() const { return made; }
    const std::string& why() const { return reason; }
    const std::string& folder() const { return path; }
    const std::string& cluster() const { return name; }

    // Installs `other`'s public key (with `certificate`, its certificate)
    // as the authorized key of `as` (default: other's own cluster name).
    bool trust(const ClusterKeys& other, const std::string& as = "", bool certificate = false);
    // Removes the authorized key of `cluster`.
    bool distrust(const std::string& cluster);
    std::string authorizedKeys() const { return path + "/authorized_keys"; }

private:
    const std::string path;
    const std::string name;
    bool made = false;
    std::string reason;
};

}  // namespace qvharness

#endif

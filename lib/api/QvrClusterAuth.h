// The cluster authentication call of the query interface: makes the key
// pair, the certificate and the authorized-keys folder a cluster's
// job-queue daemons use to talk over TLS to other clusters. The files and
// their forms are in docs/configuration.md ("Cluster key material").
#ifndef QV_API_QVR_CLUSTER_AUTH_H
#define QV_API_QVR_CLUSTER_AUTH_H

class QvError;

enum qvr_cluster_auth_op { QVR_CLUSTER_AUTH_GENKEY = 0 };

// The request: the operation's address and a field the caller sets to 0.
struct QvrClusterAuthRequest {
    int* operation;
    int reserved;
};

// Runs the request's operation with the configuration of this installation
// (SSL_KEY_DIRECTORY names the folder, CLUSTER_NAME the cluster). `version`
// must be QVR_API_VERSION. 0 on success; otherwise -1 and *error (when
// `error` is not null) a new QvError the caller explains and deletes.
int qvr_cluster_auth(int version, QvrClusterAuthRequest* request, QvError** error);

#endif

// A mail for a user of another cluster: it is addressed and filled like any
// mail and handed to that cluster, which delivers it. ClusterMailer keeps
// the target cluster; RemoteMailer and ForwardMailer say which way the mail
// takes. Relaying between clusters is not available yet, so send refuses
// the mail with a log line and -1: it never claims a delivery. Whoever
// creates a mailer deletes it; one thread uses it at a time.
#ifndef QV_UTIL_CLUSTER_MAILER_H
#define QV_UTIL_CLUSTER_MAILER_H

#include "util/Mailer.h"

class ClusterMailer : public Mailer {
public:
    explicit ClusterMailer(const string& cluster = string()) : targetCluster(cluster) {}
    ~ClusterMailer() override {}

    int send() override;

    // The name of the cluster the mail is for.
    string targetCluster;

protected:
    // The class name, for the log lines.
    virtual const char* mailerName() const { return "ClusterMailer"; }
};

#endif

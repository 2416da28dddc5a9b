// A mail the starter sends for a job from another cluster, forwarded through
// the job's job-queue daemon (targetSchedd) to the submitting cluster
// (targetCluster). It takes the same lines as a LocalMailer. Owned and used
// as any Mailer; ClusterMailer has the sending rules.
#ifndef QV_UTIL_FORWARD_MAILER_H
#define QV_UTIL_FORWARD_MAILER_H

#include "util/ClusterMailer.h"

class ForwardMailer : public ClusterMailer {
public:
    ForwardMailer(const string& schedd = string(), const string& cluster = string())
        : ClusterMailer(cluster), targetSchedd(schedd) {}
    ~ForwardMailer() override {}

    // The host of the job-queue daemon the mail is forwarded through.
    string targetSchedd;

protected:
    const char* mailerName() const override { return "ForwardMailer"; }
};

#endif

// A mail that the job-queue daemon hands to another cluster for a job that
// came from there (the mail goes to the submitting user). Owned and used as
// any Mailer; ClusterMailer has the target cluster and the sending rules.
#ifndef QV_UTIL_REMOTE_MAILER_H
#define QV_UTIL_REMOTE_MAILER_H

#include "util/ClusterMailer.h"

class RemoteMailer : public ClusterMailer {
public:
    explicit RemoteMailer(const string& cluster = string()) : ClusterMailer(cluster) {}
    ~RemoteMailer() override {}

protected:
    const char* mailerName() const override { return "RemoteMailer"; }
};

#endif

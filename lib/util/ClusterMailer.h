// A mail for a user of another cluster: it is addressed and filled like any
// mail and handed to that cluster, which delivers it. ClusterMailer keeps
// the target cluster; RemoteMailer and ForwardMailer say which way the mail
// takes. send hands the mail to the relay the framework installs (which
// queues it toward the other cluster's job-queue daemons); without one it
// refuses the mail with a log line and -1: it never claims a delivery.
// Whoever creates a mailer deletes it; one thread uses it at a time.
#ifndef QV_UTIL_CLUSTER_MAILER_H
#define QV_UTIL_CLUSTER_MAILER_H

#include <atomic>

#include "util/Mailer.h"

class ClusterMailer : public Mailer {
public:
    explicit ClusterMailer(const string& cluster = string()) : targetCluster(cluster) {}
    ~ClusterMailer() override {}

    // Remembers the recipient and the submitting host for the relay.
    int initialize(const string& recipient, const string& second, const string& subject) override;
    int send() override;

    // The name of the cluster the mail is for.
    string targetCluster;
    // What initialize was given.
    const string& recipient() const { return mail_recipient; }
    const string& submitHost() const { return mail_host; }

    // Hands a sendable mail on: 0, or -1 (logged) when it cannot go.
    typedef int (*Relay)(ClusterMailer& mail);
    static std::atomic<Relay> relay;

protected:
    // The class name, for the log lines.
    virtual const char* mailerName() const { return "ClusterMailer"; }

private:
    string mail_recipient, mail_host;
};

#endif

/*
 * Passes a mail for another cluster to a relay function shared by all ClusterMailer objects.
 * Without a relay, send logs the recipients and the cluster and returns -1.
 */
#include "util/ClusterMailer.h"

#include "util/Dprintf.h"

std::atomic<ClusterMailer::Relay> ClusterMailer::relay{nullptr};

int ClusterMailer::initialize(const string& recipient, const string& second, const string& subject) {
    mail_recipient = recipient;
    mail_host = second;
    return Mailer::initialize(recipient, second, subject);
}

int ClusterMailer::send() {
    if (checkSendable(mailerName()) != 0) return -1;
    // The pointer is loaded once, so the function tested is the one called even if another thread
    // changes it meanwhile.
    if (Relay hand_on = relay.load()) return hand_on(*this);
    string recipients;
    for (int i = 0; i < addressCount(); ++i) {
        if (i > 0) recipients += " ";
        recipients += address(i);
    }
    dprintfx(D_ALWAYS,
             "%s: %s: Mail \"%s\" to %s of cluster %s not sent: mail cannot be relayed to another cluster.\n",
             dprintf_command(), mailerName(), subject().c_str(), recipients.c_str(), targetCluster.c_str());
    return -1;
}

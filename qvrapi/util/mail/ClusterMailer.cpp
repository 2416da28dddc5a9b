#include "util/ClusterMailer.h"

#include "util/Dprintf.h"

int ClusterMailer::send() {
    if (checkSendable(mailerName()) != 0) return -1;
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

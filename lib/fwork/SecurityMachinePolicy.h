// Which machine an inbound connection or datagram comes from, and whether it
// may take part: the host map's name for its source address (never a name the
// peer sends), admitted when that name is on the cluster machine list. With
// machine authentication off an unlisted machine is admitted too, and an
// address the map does not know is a machine named by that address. One
// policy per process, installed from the configuration at start-up and on
// reconfiguration; until one is installed the host map alone decides (every
// host it names is admitted). Any thread, under the policy's own lock.
#ifndef QV_FWORK_SECURITY_MACHINE_POLICY_H
#define QV_FWORK_SECURITY_MACHINE_POLICY_H

#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "util/String.h"

class HostIdentity;
class Machine;

class SecurityMachinePolicy {
public:
    // CREDENTIAL_FIRST: a peer outside the configuration, admitted with
    // machine authentication off, that has no machine yet; it gets one with
    // admitVerified once its credential is verified.
    // TLS_ONLY: a host of another cluster on a plain listener while TLS
    // between clusters is in force; NOT_REMOTE_CLUSTER: any other peer on
    // the TLS listener.
    enum Verdict { ADMITTED = 0, UNKNOWN_ADDRESS, NOT_LISTED, CREDENTIAL_FIRST, TLS_ONLY, NOT_REMOTE_CLUSTER };

    // The machine list and the switch (MACHINE_AUTHENTICATE).
    static void install(const std::vector<string>& machines, bool authenticate);
    static void install(const HostIdentity& host);
    // Back to the host map alone.
    static void clear();
    // The hosts of the other clusters this cluster works with, each with
    // its cluster's name: with machine authentication on they are admitted
    // beside the cluster machine list, as machines of their cluster. The
    // set in force is replaced; clear() empties it.
    static void installClusterHosts(const std::map<std::string, std::string>& hosts);
    // The cluster of an admitted machine: "" for this cluster's, else the
    // name of the cluster whose host it is.
    static string clusterOf(const string& host);

    // The sending machine of `address`, or null when it is refused (`verdict`
    // says why). The registry owns the machine; no reference is taken.
    static Machine* peerMachine(const struct sockaddr* address, socklen_t length,
                                Verdict* verdict = nullptr);
    // The machine of a CREDENTIAL_FIRST peer whose credential was verified.
    static Machine* admitVerified(const struct sockaddr* address);
    // The reason of a refusal, for the log line ("the host map does not know
    // that address").
    static const char* refusalText(Verdict verdict);
    // The name an unlisted machine is given: the numeric address, ':' of
    // IPv6 written as '_' so that it is a valid machine name.
    static string addressName(const struct sockaddr* address);
};

#endif

// The adapters of this machine as its own daemons see them: one plain
// adapter per interface of the system that is not a loopback interface and
// has an address of the cluster's socket family (INTERNAL_DAEMON_SOCKET_FAMILY),
// named like the interface, with that address and its netmask as text.
// The interfaces come from the system (getifaddrs) unless a test of one
// process installed a source of its own.
#ifndef QV_CONFIG_QV_ADAPTER_CONFIG_H
#define QV_CONFIG_QV_ADAPTER_CONFIG_H

#include <functional>
#include <utility>
#include <vector>

#include "util/String.h"

class QvConfig;

class QvAdapterConfig {
public:
    // One address of one interface, as the system lists it.
    struct Interface {
        string name;
        unsigned flags = 0;  // IFF_* of the interface
        int family = 0;      // AF_INET, AF_INET6, ...
        string address;
        string netmask;
    };
    // Fills `out`; false when the interfaces cannot be read.
    typedef std::function<bool(std::vector<Interface>& out)> Source;

    // The own machine's adapter list (under the machine's lock) becomes the
    // harvest, by the family of the configuration in force (`config` may be
    // null). `ioctl_only` (no start daemon on this machine) changes
    // nothing: every interface is read from the system either way. 0, or -1
    // when there is no own machine or the interfaces cannot be read (the
    // list is kept then).
    static int buildLocalAdapters(QvConfig* config, int ioctl_only);

    // The own machine's harvested adapters whose interface is down now:
    // its link is not up and running (IFF_UP, IFF_RUNNING), or it has gone.
    // Each as (name, (address, netmask)) in the own list's order. The number
    // of them, 0 when none is down; -1 when there is no own machine or the
    // interfaces cannot be read (`list` is left as it was then).
    typedef std::pair<string, std::pair<string, string>> DownInterface;
    static int getListOfDownInterfaces(std::vector<DownInterface>& list);

    // The interfaces buildLocalAdapters reads; an empty source goes back to
    // the system's.
    static void installSource(Source source);
    // The system's interfaces through getifaddrs.
    static bool systemInterfaces(std::vector<Interface>& out);
};

#endif

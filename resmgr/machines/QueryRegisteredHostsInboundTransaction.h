// A configuration host asks for the cluster's registered hosts (223, no
// body): the hosts the configuration database registers, then every
// current member of a machine group not listed yet, as a count and the
// names, and the end of record. With the configuration from files nothing
// is answered. Runs without the global control lock.
#ifndef QV_RESMGR_QUERY_REGISTERED_HOSTS_INBOUND_TRANSACTION_H
#define QV_RESMGR_QUERY_REGISTERED_HOSTS_INBOUND_TRANSACTION_H

#include <vector>

#include "config/InboundColTransAction.h"
#include "util/String.h"

class QvMachine;
template <class T>
class UiList;

class QueryRegisteredHostsInboundTransaction : public InboundColTransAction {
public:
    QueryRegisteredHostsInboundTransaction(QvStream& stream, Machine* machine)
        : InboundColTransAction(stream, machine) {}
    void set_thread_control() override;
    void do_command() override;

    // Appends to `hosts` each machine of `machines`, in order, that is
    // current and not listed yet (exact names).
    static void mergeCurrentMachines(UiList<QvMachine>& machines, std::vector<string>& hosts);
};

#endif

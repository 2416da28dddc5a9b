// The start daemons' protocol versions, forwarded by the resource manager
// (228): the machine names, then one version per name; no reply. It runs
// without the global control lock, beside other transactions, and only the
// current resource manager may send it.
#ifndef QV_SCHEDD_FORWARD_STARTD_INFO_INBOUND_TRANSACTION_H
#define QV_SCHEDD_FORWARD_STARTD_INFO_INBOUND_TRANSACTION_H

#include "SenderFilters.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Vector.h"
#include "util/String.h"

class WmDaemon;

class ForwardStartdInfoInboundTransaction : public InboundTransAction {
public:
    ForwardStartdInfoInboundTransaction(QvStream& stream, Machine* machine)
        : InboundTransAction(stream, machine) {}
    int commandFilter() override { return resourceManagerOnly(machine); }
    void set_thread_control() override;
    void do_command() override;

    // Stores each machine's version, one machine lock at a time; the pairs
    // present count when the lists differ in length. Then, under
    // startd_upd_mtx, wakes the waiters on startd_upd_cond when a version
    // changed and clears is_query_on_way in every case. Whether one changed.
    static bool storeVersions(WmDaemon& daemon, Vector<string>& names,
                              Vector<int>& versions);
};

#endif

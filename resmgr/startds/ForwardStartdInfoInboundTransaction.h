// A region manager's forward of its start daemons' information (228): one
// opaque holding machine groups (name, group with its members' data, ...,
// then "END"), read at once and applied later on the region manager's own
// local queue, so one manager's forwards apply in arrival order. Served only
// from a host a configured region names as its region manager.
#ifndef QV_RESMGR_FORWARD_STARTD_INFO_INBOUND_TRANSACTION_H
#define QV_RESMGR_FORWARD_STARTD_INFO_INBOUND_TRANSACTION_H

#include "RegionManagerInboundTransaction.h"
#include "fwork/LocalTransaction.h"

class ForwardStartdInfoInboundTransaction : public RegionManagerInboundTransaction {
public:
    ForwardStartdInfoInboundTransaction(QvStream& stream, Machine* machine)
        : RegionManagerInboundTransaction(stream, machine) {}
    void do_command() override;
};

// Applies the groups' members to the machines (ResMgrMachine::verify_content
// does the start daemon part), tells the job-queue daemons the newly
// available start daemons' versions, and relays the same bytes to the
// central manager's collector when one is known (else they are freed).
// Only machines of the regions that name the sender are applied; others,
// and the members of a group this daemon does not know, are read past.
// Runs under route word START_DAEMON_INFO_FROM_REGION_MANAGER.
class ForwardStartdInfoLocalTransaction : public LocalTransaction {
public:
    ForwardStartdInfoLocalTransaction(Machine* machine, datum* data);
    void do_command() override;
    void set_thread_control() override;

    // Reads the groups up to "END"; 0 at the first part that cannot be
    // read (what was read before stays applied). The caller holds the
    // configuration lock shared.
    int forwardedstartdInfo(QvStream& stream);

protected:
    int apply(QvStream& record) override { return forwardedstartdInfo(record); }
};

#endif

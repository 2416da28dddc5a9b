// The start daemon information of the region (228) to the resource
// manager, under route word 0xBC0000E4: one counted byte string holding,
// for each machine group of the own machine's region in name order, its
// name and the group with its members' data, then "END"; no answer. With
// regions configured a group of no region is never forwarded. The body is
// built anew at each attempt, with the resource manager's machine as the
// thread's peer machine (given back on every path). At most three
// attempts; after each failed one every group's data is marked changed, so
// the next one carries everything. A machine that went out with its
// adapter refresh mark loses the mark once the forward was sent, so that
// the resource manager rebuilds its adapters once per full list.
#ifndef QV_REGMGR_FORWARD_STARTD_INFO_OUTBOUND_TRANSACTION_H
#define QV_REGMGR_FORWARD_STARTD_INFO_OUTBOUND_TRANSACTION_H

#include <string>
#include <vector>

#include "fwork/OutboundTransAction.h"

class string;

// Region manager to resource manager, code 228.
const unsigned FORWARD_STARTD_INFO_ROUTE_WORD = 0xBC0000E4;

class ForwardStartdInfoOutboundTransaction : public OutboundTransAction {
public:
    enum { ATTEMPTS = 3 };

    ForwardStartdInfoOutboundTransaction();

    void do_command() override;
    void set_thread_control() override;
    ReInitRC_t reInit(int attempts) override;

    // While the body is coded: `machine` goes out with its adapter
    // refresh mark (called on the transaction's own thread).
    void carriesAdapterRefresh(const string& machine);

private:
    // After a sent forward: the marks of the machines it carried cleared.
    void clearAdapterRefreshMarks();

    int _retries = ATTEMPTS;
    std::vector<std::string> refreshed;  // names, for the attempt being coded
};

#endif

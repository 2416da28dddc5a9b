// Start daemon versions to a job-queue daemon (228): the host names of
// start daemons and their last known protocol versions, index for index,
// as two vectors; no answer. A daemon below protocol version 220 is sent
// nothing.
#ifndef QV_RESMGR_FORWARD_STARTD_INFO_OUTBOUND_TRANSACTION_H
#define QV_RESMGR_FORWARD_STARTD_INFO_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "fwork/Vector.h"
#include "util/String.h"

class ForwardStartdInfoOutboundTransaction : public OutboundTransAction {
public:
    ForwardStartdInfoOutboundTransaction(Vector<string>& names, Vector<int>& versions);
    void do_command() override;
    void set_thread_control() override;

private:
    Vector<string> _mach_list;
    Vector<int> _protocol_list;
};

#endif

// The start daemon information code (228) that the resource manager sends
// on, in two forms; neither is answered.
// - To a job-queue daemon: the host names of start daemons and their last
//   known protocol versions, index for index, as two vectors. A daemon
//   below protocol version 220 is sent nothing. Retried until delivered.
// - Relayed to the central manager's collector: a region manager's datum as
//   it came (a counted byte string), only to a central manager above
//   version 219. The transaction keeps the bytes until it leaves the queue,
//   so every attempt sends the same ones; it is tried at most three times.
#ifndef QV_RESMGR_FORWARD_STARTD_INFO_OUTBOUND_TRANSACTION_H
#define QV_RESMGR_FORWARD_STARTD_INFO_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "fwork/Vector.h"
#include "util/String.h"

struct datum;

class ForwardStartdInfoOutboundTransaction : public OutboundTransAction {
public:
    ForwardStartdInfoOutboundTransaction(Vector<string>& names, Vector<int>& versions);
    // The relay: `relayed` (a new'd holder with malloc'd bytes) is taken over.
    explicit ForwardStartdInfoOutboundTransaction(datum* relayed);
    ~ForwardStartdInfoOutboundTransaction() override;
    ForwardStartdInfoOutboundTransaction(const ForwardStartdInfoOutboundTransaction&) = delete;
    ForwardStartdInfoOutboundTransaction& operator=(const ForwardStartdInfoOutboundTransaction&) = delete;

    void do_command() override;
    void set_thread_control() override;
    ReInitRC_t reInit(int attempts) override;

    enum { RELAY_ATTEMPTS = 3 };

private:
    void relay();

    datum* data = nullptr;  // owned: the relay's bytes, null in the other form
    int _retries = RELAY_ATTEMPTS;
    Vector<string> _mach_list;
    Vector<int> _protocol_list;
};

#endif

// A user deletes energy policy tags (248): the body names the user, a job
// or step id, a tag name and a deadline (64-bit seconds); the answer is one
// int: -2 while energy-aware management is off, -1 for a refused request
// or a failure, else the number of distinct tag names deleted. Only the
// verified user named in the request, or an administrator, may delete; an
// empty user name (the daemon's own user's tags) only an administrator. A
// field that cannot be read gets no answer.
#ifndef QV_RESMGR_RM_DELETE_ETAG_CMD_INBOUND_TRANSACTION_H
#define QV_RESMGR_RM_DELETE_ETAG_CMD_INBOUND_TRANSACTION_H

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class NetRecordStream;

class RmDeleteETagCmdInboundTransaction : public InboundTransAction {
public:
    RmDeleteETagCmdInboundTransaction(QvStream& stream, Machine* machine) : InboundTransAction(stream, machine) {}
    void do_command() override;

    // Whether the peer of `stream` may delete the tags of `user`.
    static bool mayDelete(const NetRecordStream& stream, const string& user);
};

#endif

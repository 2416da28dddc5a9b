// A fake start daemon's status report (63) to a running Quivr_schedd's
// status port, as the test's machines send it.
#ifndef QV_SCHEDD_SCHEDD_STARTD_REPORTS_H
#define QV_SCHEDD_SCHEDD_STARTD_REPORTS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePeer.h"
#include "LoopbackBlock.h"
#include "ObjectWords.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "job/Status.h"

namespace qvharness {

// No network count is sent after an ack of 99.
const int NO_FOLLOW_UP = -1000;

// `sender`, playing a machine, reports `state` for step `sid` (dispatch
// time 0, coded at 230) to `address`:`port`; after an ack of 99 it answers
// `networks`. The ack, FakePeer::NO_ACK when none came.
inline int sendStatusReportFrom(FakePeer& sender, const std::string& address, int port, const std::string& sid,
                                Status::state_code state, int networks) {
    Status* status = Status::allocate();
    status->get_ref("test");
    status->state(state);
    std::vector<unsigned> words = objectWords(
        230, 0x4200003f, [&](QvStream& stream) { return status->routeFastPath(stream) != 0; });
    status->rel_ref("test");
    Body body = Body().str(sid).i32(0);
    appendWords(body, words);
    Header header;
    header.origin = QV_XactStartd;
    header.destination = QV_XactSchedd;
    sender.setTimeout(10000);
    EXPECT_TRUE(sender.connect(address, port));
    EXPECT_TRUE(sender.send(JobStatusCmd, body, header));
    int ack = sender.ack();
    if (ack == 99 && networks != NO_FOLLOW_UP) {
        EXPECT_TRUE(sender.sendRecord(Body().i32(networks)));
    }
    EXPECT_TRUE(sender.sendEndOfTransmission());
    EXPECT_TRUE(sender.closedByPeer(10000));
    return ack;
}

// The same from machine `host` of the block.
inline int sendStatusReport(const LoopbackBlock& block, const std::string& address, int port,
                            const std::string& host, const std::string& sid,
                            Status::state_code state, int networks) {
    FakePeer sender(block, host);
    return sendStatusReportFrom(sender, address, port, sid, state, networks);
}

}  // namespace qvharness

#endif

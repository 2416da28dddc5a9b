// What the peers playing masters received, for the notice tests.
#ifndef QV_MASTER_NOTICES_NOTICE_JOURNAL_H
#define QV_MASTER_NOTICES_NOTICE_JOURNAL_H

#include <string>
#include <vector>

#include "FakePeer.h"
#include "MasterRunTest.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"

namespace qvharness {

// What a peer received, the ends of transmission left out.
inline std::vector<Received> notices(FakePeer& peer) {
    std::vector<Received> got;
    for (const Received& r : peer.journal())
        if (!r.endOfTransmission()) got.push_back(r);
    return got;
}

// An XDR string at the start of a journaled body.
inline std::string bodyString(const Received& r) {
    std::string text;
    size_t length = r.body.empty() ? 0 : r.body[0];
    for (size_t i = 0; i < length && 1 + i / 4 < r.body.size(); i++)
        text += (char)((r.body[1 + i / 4] >> (24 - 8 * (i % 4))) & 0xff);
    return text;
}

// The machine records outlive a test, and their queues too: notices a test
// left queued (waiting to be tried again) would reach the next test's
// peers, and a queue left connected to this test's peers would lose the
// next test's first notice on the dead connection.
inline void dropMasterQueues(const std::vector<std::string>& hosts) {
    for (const std::string& h : hosts)
        if (QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(h.c_str())))
            m->deleteQueue("master", MASTER_STREAM_PORT, SockStream);
}

}  // namespace qvharness

#endif

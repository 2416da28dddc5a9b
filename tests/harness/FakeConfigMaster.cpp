#include "FakeConfigMaster.h"

#include <cstdlib>

#include "config/ConfigShmBuffers.h"
#include "config/ConfigStringContainer.h"
#include "fwork/AllCommands.h"
#include "fwork/NetStream.h"
#include "fwork/QvStream.h"
#include "util/SimpleVector.h"

namespace qvharness {

FakeConfigMaster::FakeConfigMaster(const std::string& host, const std::string& address) : peer(host, address) {
    script({RawReply()});
}

void FakeConfigMaster::serve(const Configuration& config) {
    SimpleVector<datum> made(QV_RAW_BUFFER_COUNT, 5);
    ConfigStringContainer::install();
    ConfigStringContainer* expandable = new ConfigStringContainer();
    ConfigStringContainer* plain = new ConfigStringContainer();
    expandable->get_ref(nullptr);
    plain->get_ref(nullptr);
    rawConfigBuffers(config, made, *expandable, *plain);
    expandable->rel_ref(nullptr);
    plain->rel_ref(nullptr);
    buffers.clear();
    for (int i = 0; i < made.size(); i++) {
        buffers.push_back(std::string(made[i].dptr, (size_t)made[i].dsize));
        free(made[i].dptr);
    }
}

void FakeConfigMaster::script(const std::vector<RawReply>& replies) {
    std::vector<FakePeer::Reply> made;
    for (const RawReply& reply : replies) {
        if (reply.kind == RawReply::HANG_UP) made.push_back(FakePeer::Reply::hangUp());
        else if (reply.kind == RawReply::SILENT) made.push_back(FakePeer::Reply::none());
        else
            made.push_back(FakePeer::Reply::custom(
                [this, reply](QvStream& stream, const Received&) { return write(stream, reply); }));
    }
    peer.answer(RawCfgCmd, made);
}

bool FakeConfigMaster::listen(int port) { return peer.listen(port); }

size_t FakeConfigMaster::rawRequests() const {
    size_t n = 0;
    for (const Received& r : peer.journal()) n += r.code == RawCfgCmd;
    return n;
}

bool FakeConfigMaster::write(QvStream& stream, const RawReply& reply) const {
    int ack = reply.kind == RawReply::ACK_ONLY ? reply.value : 0;
    if (!stream.route(ack)) return false;
    if (reply.kind != RawReply::ACK_ONLY) {
        int count = reply.kind == RawReply::COUNT ? reply.value : (int)buffers.size();
        if (!stream.route(count)) return false;
    }
    if (reply.kind == RawReply::BUFFERS || reply.kind == RawReply::CUT) {
        for (size_t i = 0; i < buffers.size(); i++) {
            datum d;
            d.dptr = const_cast<char*>(buffers[i].data());
            d.dsize = (int)buffers[i].size();
            if (reply.kind == RawReply::CUT && i + 1 == buffers.size()) {
                // The length of the whole buffer, then half of it: the
                // record ends inside the buffer.
                int whole = d.dsize;
                if (!stream.route(whole)) return false;
                d.dsize /= 2;
            }
            if (!stream.route(d)) return false;
        }
    }
    return stream.endofrecord(TRUE) != 0;
}

}  // namespace qvharness

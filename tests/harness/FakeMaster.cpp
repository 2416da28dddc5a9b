#include "FakeMaster.h"

#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "job/MigrateUpdateData.h"

namespace qvharness {

FakeMaster::FakeMaster(const LoopbackBlock& block, const std::string& host, const std::string& schedd_address,
                       int schedd_port)
    : block(block), host(host), schedd_address(schedd_address), schedd_port(schedd_port), peer(block, host) {
    peer.answer(MigrateOrderCmd, FakePeer::Reply::none());
}

std::vector<MigrateOrder> FakeMaster::orders() const {
    std::vector<MigrateOrder> seen;
    for (const Received& r : peer.journal()) {
        if (r.malformed || r.code != MigrateOrderCmd) continue;
        MigrateOrder order;
        if (!readMigrateOrder(r, order)) order.type = -1;
        seen.push_back(order);
    }
    return seen;
}

size_t FakeMaster::ordersOf(int type) const {
    size_t n = 0;
    for (const MigrateOrder& o : orders()) n += o.type == type;
    return n;
}

bool FakeMaster::waitForOrders(int type, size_t count, int ms) const {
    return waitUntil([&] { return ordersOf(type) >= count; }, ms);
}

bool FakeMaster::paused(const std::string& step, int return_code, const std::vector<int>& status) {
    MigrateUpdate u;
    u.step = step;
    u.event = MigrateUpdateData::MIGRATE_PAUSED;
    u.origin = MigrateUpdateData::UPDATE_FROM_MASTER;
    u.return_code = return_code;
    u.status = status;
    return send(u);
}

bool FakeMaster::end(const std::string& step, int return_code, const std::string& message) {
    MigrateUpdate u;
    u.step = step;
    u.event = MigrateUpdateData::MIGRATE_END;
    u.origin = MigrateUpdateData::UPDATE_FROM_MASTER;
    u.return_code = return_code;
    u.message = message;
    return send(u);
}

bool FakeMaster::send(const MigrateUpdate& update) {
    FakePeer sender(block, host);
    return sendMigrateUpdate(sender, schedd_address, schedd_port, update, QV_XactMaster);
}

}  // namespace qvharness

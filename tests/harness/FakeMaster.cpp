/*
 * Keeps two roles apart: a long-lived peer that listens and journals the orders, and a short-lived
 * one made for each update sent. paused(), message() and end() go through sendEvent(), which
 * builds the update and hands it to send().
 */
#include "FakeMaster.h"

#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "job/MigrateUpdateData.h"

namespace qvharness {

FakeMaster::FakeMaster(const LoopbackBlock& block, const std::string& host, const std::string& schedd_address,
                       int schedd_port)
    : block(block), host(host), schedd_address(schedd_address), schedd_port(schedd_port), peer(block, host) {
    // The order is journaled but gets no reply, so a sender must not wait for one.
    peer.answer(MigrateOrderCmd, FakePeer::Reply::none());
}

size_t FakeMaster::ordersOf(int type) const {
    size_t n = 0;
    for (const MigrateOrderSeen& o : orders()) n += o.migrate_type == type;
    return n;
}

bool FakeMaster::waitForOrders(int type, size_t count, int ms) const {
    // The count covers orders received before the call as well, so a test waiting for a further
    // order must ask for a higher total.
    return waitUntil([&] { return ordersOf(type) >= count; }, ms);
}

bool FakeMaster::paused(const std::string& step, int return_code, const std::vector<int>& status) {
    return sendEvent(step, MigrateUpdateData::MIGRATE_PAUSED, return_code, status, "");
}

bool FakeMaster::message(const std::string& step, const std::string& text) {
    return sendEvent(step, MigrateUpdateData::MIGRATE_MESSAGE, 0, {}, text);
}

bool FakeMaster::end(const std::string& step, int return_code, const std::string& message) {
    return sendEvent(step, MigrateUpdateData::MIGRATE_END, return_code, {}, message);
}

bool FakeMaster::sendEvent(const std::string& step, int event, int return_code, const std::vector<int>& status,
                           const std::string& message) {
    MigrateUpdateData* u = new MigrateUpdateData();
    // Holds the update while it is sent; the matching release comes after the result is saved.
    u->get_ref("FakeMaster");
    u->step_id = step.c_str();
    u->event((MigrateUpdateData::event_code)event);
    u->sendingProcess(MigrateUpdateData::UPDATE_FROM_MASTER);
    u->return_code = return_code;
    for (int s : status) u->migrate_status.insert(s);
    u->message = message.c_str();
    bool sent = send(*u);
    u->rel_ref("FakeMaster");
    return sent;
}

bool FakeMaster::send(MigrateUpdateData& update) {
    // Since this peer is separate from the listening one, updates can still be sent after stop().
    FakePeer sender(block, host);
    return sendMigrateUpdate(sender, schedd_address, schedd_port, update, QV_XactMaster);
}

}  // namespace qvharness

// The master of a step's ZOR process host as a job-queue daemon under test
// meets it (a test tool): a fake peer on that host listening on the master
// port, which journals the migrate orders (238) it gets and answers none,
// as the master answers none, and sends the master's migrate updates (239)
// to the daemon from the host's address. stop() ends the listening, so
// that later orders to it fail.
//
// The test owns it; its calls belong to one thread, except the journal,
// which may be read from any.
#ifndef QV_TESTS_HARNESS_FAKE_MASTER_H
#define QV_TESTS_HARNESS_FAKE_MASTER_H

#include <string>
#include <vector>

class MigrateUpdateData;

#include "FakePeer.h"
#include "MigrationPeers.h"

namespace qvharness {

class FakeMaster {
public:
    // The master's stream port when the configuration does not set one.
    enum { PORT = 9616 };

    // Plays the master of `host`, sending its updates to the job-queue
    // daemon at `schedd_address`:`schedd_port`.
    FakeMaster(const LoopbackBlock& block, const std::string& host, const std::string& schedd_address,
               int schedd_port = 9605);

    bool listen(int port = PORT) { return peer.listen(port); }
    void stop() { peer.stop(); }

    // The migrate orders received so far, in order.
    std::vector<MigrateOrderSeen> orders() const { return migrateOrdersOf(peer); }
    // The orders of `type` (MigrateParms::migrate_type) received so far.
    size_t ordersOf(int type) const;
    // Waits at most `ms` until `count` orders of `type` came.
    bool waitForOrders(int type, size_t count, int ms = 10000) const;

    // The product paused the step on its new machines: `return_code` and
    // one status per from/to pair (0: that pair moved).
    bool paused(const std::string& step, int return_code, const std::vector<int>& status);
    // The product's progress output, for the waiting command.
    bool message(const std::string& step, const std::string& text);
    // The migration ended: MIGRATE_FAILED or MIGRATE_FAILED_VACATE_JOB.
    bool end(const std::string& step, int return_code, const std::string& message = "");
    // Any update, sent as it is with the master's origin in the header.
    bool send(MigrateUpdateData& update);

    const FakePeer& listener() const { return peer; }

private:
    // An update of `event` from the master.
    bool sendEvent(const std::string& step, int event, int return_code, const std::vector<int>& status,
                   const std::string& message);

    const LoopbackBlock& block;
    const std::string host;
    const std::string schedd_address;
    const int schedd_port;
    FakePeer peer;
};

}  // namespace qvharness

#endif

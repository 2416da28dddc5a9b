// The migration's side of the fake peers (a test tool): the migrate orders
// (238) and updates (239) a job-queue daemon sends, read back from a fake
// peer's journal with the library's own decoding; the body of the central
// manager's migrate start (240); the updates a fake start daemon or master
// sends; and a fake requester, the "API" port a migrate command waits on
// for the outcome. The fake central manager is a
// listening FakePeer (its journal holds the 238 it got); it sends 240 as a
// client FakePeer on its host and reads the one-int answer (ack()).
#ifndef QV_TESTS_HARNESS_MIGRATION_PEERS_H
#define QV_TESTS_HARNESS_MIGRATION_PEERS_H

#include <cstddef>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "FakeRecord.h"

class CkptParms;
class MigrateParms;
class MigrateUpdateData;
class Step;

namespace qvharness {

class LoopbackBlock;

// A migrate order as received; `ok` false when its body does not decode
// (nothing else is set then).
struct MigrateOrderSeen {
    bool ok = false;
    std::string from;  // the block's name of the sending host
    int destination = 0;
    std::string step;
    int migrate_type = -1;
    int cmd_type = -1;
    int port = 0;
    std::vector<std::string> from_list, to_list;
    size_t cpu_usages = 0;
    bool credential = false;
    std::string credential_user;  // the credential's user name
    std::string stasisnet_job_id;
};
MigrateOrderSeen migrateOrderOf(const Received& received);
// The 238 entries of `peer`'s journal, in arrival order.
std::vector<MigrateOrderSeen> migrateOrdersOf(const FakePeer& peer);

// A migrate update as received; `ok` false when its body does not decode.
struct MigrateUpdateSeen {
    bool ok = false;
    std::string step;
    int event = -1;
    int return_code = -1;
    int origin = -1;
    std::string message;
    std::vector<int> status;  // one per from/to pair
};
MigrateUpdateSeen migrateUpdateOf(const Received& received);
// The 239 entries of `peer`'s journal, in arrival order.
std::vector<MigrateUpdateSeen> migrateUpdatesOf(const FakePeer& peer);

// A checkpoint update (93) as received; `ok` false when its body does not
// decode.
struct CkptUpdateSeen {
    bool ok = false;
    std::string from;  // the block's name of the sending host
    std::string step;
    int event = -1;
    int start_time = 0, end_time = 0;
    int return_code = 0;
    std::string message;
};
CkptUpdateSeen ckptUpdateOf(const Received& received);
// The 93 entries of `peer`'s journal, in arrival order.
std::vector<CkptUpdateSeen> ckptUpdatesOf(const FakePeer& peer);

// The central manager's migrate start: the step id, then `step` (with its
// migration nodes) as the library codes it for the job-queue daemon, less
// its last `cut_words` words (a step that cannot be read whole).
Body migrateStartBody(const std::string& step_id, Step& step, size_t cut_words = 0);

// Sends `update` from `sender` on a connection of its own to the
// job-queue daemon at `address`:`port` as a daemon of kind `origin`
// (QV_XactStartd, QV_XactMaster), then the end of transmission; no answer
// is read, as none is written. True when the record went and the receiver
// closed the connection.
bool sendMigrateUpdate(FakePeer& sender, const std::string& address, int port, MigrateUpdateData& update,
                       int origin, int version = QV_PROTOCOL_VERSION);
// The same for a migrate order (238) from `origin` to `destination`, less
// its body's last `cut_words` words.
bool sendMigrateOrder(FakePeer& sender, const std::string& address, int port, MigrateParms& order, int origin,
                      int destination, size_t cut_words = 0);

// The same for a checkpoint order (94).
bool sendCkptOrder(FakePeer& sender, const std::string& address, int port, CkptParms& order, int origin,
                   int destination, size_t cut_words = 0);

// A requester of `host` waiting on an "API" port for migrate updates,
// taking each without an answer as the daemon expects.
class FakeMigrateRequester {
public:
    FakeMigrateRequester(const LoopbackBlock& block, const std::string& host);
    bool listen(int port) { return peer.listen(port); }
    std::vector<MigrateUpdateSeen> updates() const { return migrateUpdatesOf(peer); }
    // Waits at most `ms` until `count` updates came.
    bool waitForUpdates(size_t count, int ms = 10000) const;
    const std::string& host() const { return peer.host(); }

private:
    FakePeer peer;
};

}  // namespace qvharness

#endif

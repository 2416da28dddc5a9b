// The records of a migration as the harness's fakes send and read them (a
// test tool): a migrate update (239) coded by the library for a sender to
// put in its body, the update or order (238) a listening fake peer
// received, decoded by the library, and the send of one update to a
// job-queue daemon from a fake peer's host.
#ifndef QV_TESTS_HARNESS_MIGRATE_RECORDS_H
#define QV_TESTS_HARNESS_MIGRATE_RECORDS_H

#include <string>
#include <vector>

#include "FakeRecord.h"

class MigrateParms;

namespace qvharness {

class FakePeer;

// The fields of a migrate update the fakes fill or read.
struct MigrateUpdate {
    std::string step;
    int event = 0;   // MigrateUpdateData::event_code
    int origin = 1;  // MigrateUpdateData::update_origin; a start daemon's by default
    int return_code = 0;
    std::vector<int> status;  // one per from/to pair
    std::string message;
};

// The fields of a migrate order the fakes journal.
struct MigrateOrder {
    std::string step;
    int type = 0;  // MigrateParms::migrate_type
    std::string stasisnet_job_id;
    int port = -1;
    int message_option = 0;
    std::vector<std::string> from, to;
    int cpu_usages = 0;
    std::string credential;  // the credential's user name; empty: none
};

// `update` as the library codes it under `route_word`.
Body migrateUpdateBody(const MigrateUpdate& update, int route_word);
// The update a fake peer received; false when its body is not one.
bool readMigrateUpdate(const Received& received, MigrateUpdate& update);

MigrateOrder migrateOrderOf(MigrateParms& parms);
// The order a fake peer received; false when its body is not one.
bool readMigrateOrder(const Received& received, MigrateOrder& order);
// "start", "abort", "resume", or the number.
std::string migrateTypeName(int type);

// Sends `update` from `sender` on a connection of its own to `address`:
// `port` as a daemon of kind `origin` (QV_XactStartd, QV_XactMaster),
// then the end of transmission; no answer is read, as none is written.
// True when the record went and the receiver closed the connection.
bool sendMigrateUpdate(FakePeer& sender, const std::string& address, int port, const MigrateUpdate& update,
                       int origin, int version = QV_PROTOCOL_VERSION);

}  // namespace qvharness

#endif

// The configuration service of a configuration host's master as a
// configurator meets it (a test tool): a fake peer on the host's address
// listening on the master configuration port, which answers each request
// for the raw configuration (79) as its script says, with the eight buffers
// of a configuration it is given, answers a request for the database
// statistics (13) with a stamp it is given, and journals what it received
// with each connection's verified user.
//
// The test owns it; the script is set before listen(); the journal may be
// read from any thread.
#ifndef QV_TESTS_HARNESS_FAKE_CONFIG_MASTER_H
#define QV_TESTS_HARNESS_FAKE_CONFIG_MASTER_H

#include <string>
#include <vector>

#include "FakePeer.h"

class Configuration;

namespace qvharness {

class FakeConfigMaster {
public:
    // MASTER_CONFIG_PORT's default.
    enum { PORT = 9601 };

    // One answer to a request for the raw configuration.
    struct RawReply {
        enum Kind {
            BUFFERS,   // acknowledgement 0, the count, every buffer
            ACK_ONLY,  // the acknowledgement `value` alone
            COUNT,     // acknowledgement 0 and the count `value`, no buffer
            CUT,       // every buffer but the last, which ends early
            HANG_UP,   // the connection closed without an answer
            SILENT,    // no answer; the connection is kept
        };
        // The reply credential that ends an answer (the cut one has none).
        enum Credential {
            VOUCHED,      // of this host's credential daemon, over the bytes sent
            NO_CREDENTIAL,
            SPOILED,      // a byte of a good one changed
            OTHER_BYTES,  // good, but over other bytes
            OTHER_UID,    // good, but made by uid 65534
        };
        Kind kind = BUFFERS;
        int value = 0;
        Credential credential = VOUCHED;
    };

    // Plays the master of `host` at `address`.
    FakeConfigMaster(const std::string& host, const std::string& address);

    // The buffers served are those of `config`.
    void serve(const Configuration& config);
    // The answers to the requests, the last repeating (default BUFFERS).
    void script(const std::vector<RawReply>& replies);
    // The statistics requests are answered with acknowledgement 0 and a
    // vouched QvConfigDBStats of `stamp` and `change_time`, or with the
    // acknowledgement `ack` alone (vouched) when it is not 0 (by default -1). Before listen().
    void stats(long long stamp, long long change_time, int ack = 0);
    bool listen(int port = PORT);
    void stop() { peer.stop(); }

    // The requests for the raw configuration received so far.
    size_t rawRequests() const;
    // The statistics requests (13) received so far.
    size_t statsRequests() const;
    // The deregistrations (224) received so far, and how many of them had
    // a body.
    size_t deregistrations(size_t* with_body = nullptr) const;
    // The verified users of the requests of `code` (79, 13 or 224) so far,
    // in order; "" for one whose credential did not pass.
    std::vector<std::string> users(int code) const;
    const FakePeer& listener() const { return peer; }

private:
    bool write(QvStream& stream, const RawReply& reply, unsigned route) const;

    std::vector<std::string> buffers;
    FakePeer peer;
};

}  // namespace qvharness

#endif

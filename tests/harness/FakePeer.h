// A scriptable stand-in for a peer of the system (a test tool): it plays a
// named host of the test's loopback block, binding that host's address so
// the framework names it through the host map, and speaks the wire format
// through the library's own streams and header coding, without the
// framework's dispatch. As a client it connects, sends transactions (route
// word, header, body) and reads acknowledgements or other replies; as a
// server it listens, answers each transaction as its script says and keeps
// a journal of what it received. Every read and write is bounded by the
// peer's timeout.
//
// The test owns the peer. Client calls belong to one thread; the server runs
// on threads of its own (one accepting, one per connection), ended by stop()
// or the destructor; the script is set before listen(); the journal may be
// read from any thread.
#ifndef QV_TESTS_HARNESS_FAKE_PEER_H
#define QV_TESTS_HARNESS_FAKE_PEER_H

#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeRecord.h"
#include "fwork/TransactionHeader.h"

class FileDesc;
class QvSocket;
class QvStream;

namespace qvharness {

class LoopbackBlock;

class FakePeer {
public:
    // ack() when no acknowledgement could be read.
    enum { NO_ACK = INT_MIN };

    // What the listening peer does once it has read a transaction's record.
    class Reply {
    public:
        // Writes a reply on the stream (set to encode); false closes the
        // connection.
        typedef std::function<bool(QvStream& stream, const Received& received)> Writer;

        // Sends nothing; the next record is read as the next transaction.
        static Reply none();
        // One XDR int, then the end of the record: an acknowledgement.
        static Reply ack(int value);
        // The acknowledgement of the body's first int plus `delta` (a ping's
        // answer); a transaction with an empty body has the connection closed.
        static Reply echo(int delta);
        // Closes the connection without answering: the sender's attempt fails.
        static Reply hangUp();
        static Reply custom(Writer writer);

        // Runs the reply; false when the connection is to be closed.
        bool run(QvStream& stream, const Received& received) const;

    private:
        Writer writer;  // null: none
    };

    // Plays `host` of `block` (its address must be in the block). The names
    // of the block's hosts, as they are now, name the journal's sources.
    FakePeer(const LoopbackBlock& block, const std::string& host);
    // Plays `host` on `address`; sources are named by their address.
    FakePeer(const std::string& host, const std::string& address);
    // stop() and disconnect().
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    const std::string& host() const { return host_name; }
    const std::string& address() const { return host_address; }
    // The bound on each read and write, ms (default 10000); for sockets
    // opened afterwards.
    void setTimeout(int ms) { timeout_ms = ms; }

    // ---- the listening peer -------------------------------------------
    // The replies to the transactions of `code`: the first one gets the
    // first reply, the second the second, and so on, the last repeating.
    // A code without a script gets none(). An end of transmission (code 0)
    // always closes the connection, as the framework's receiver does.
    void answer(int code, Reply reply);
    void answer(int code, std::vector<Reply> replies);
    // Listens on the host's address and `port` (0: a free port) and serves
    // each connection on a thread of its own. False when the port cannot be
    // had (or the peer listens already).
    bool listen(int port);
    // The same on a Unix-domain socket at `path` (a stale socket file there
    // is replaced); the journal names its sources "unix".
    bool listenUnix(const std::string& path);
    // The port listened on; 0 before listen().
    int port() const { return listen_port; }
    // Called with each journal entry as it is made, on the connection's
    // thread and before the reply is written, so a program playing a peer
    // can write it down before the sender learns anything. Set before
    // listen(); calls from several connections may overlap.
    typedef std::function<void(const Received& received)> Observer;
    void observe(Observer observer) { on_received = std::move(observer); }
    // Each connection's credential checked as a daemon checks it, and its
    // verified user journaled with every transaction (Received::user).
    // Set before listen().
    void verifyCredentials(bool on) { verify_credentials = on; }
    // TLS on every later connection, both ways (set before connect() or
    // listen()): the peer shows the certificate and key of `key_folder`
    // ("certificate.pem", "private.pem"; "" shows none) and takes whatever
    // certificate its own peer shows. False when the folder's material
    // cannot be used.
    bool useTls(const std::string& key_folder);
    // Connections whose peer, after its end of transmission, ended the TLS
    // session with its close notice (the listening side).
    int tlsClosesSeen() const;
    // Stops listening and ends every connection (their sockets are shut
    // down, so a blocked read returns at once); returns once the peer's
    // threads have ended. The journal is kept.
    void stop();

    // What was received, in arrival order.
    std::vector<Received> journal() const;
    size_t receivedCount() const;
    // Waits at most `ms` until at least `count` transactions were received.
    bool waitForReceived(size_t count, int ms = 10000) const;
    int connectionsAccepted() const;

    // ---- datagrams -----------------------------------------------------
    // Sends one transaction as one datagram from the host's address to
    // `address`:`port`: header (with a credential of its own, as the
    // framework's datagram queue sends it) and body. False when it could
    // not be sent.
    bool sendDatagram(const std::string& address, int port, int code, const Body& body = Body(),
                      const Header& header = Header());
    // Listens for datagrams on the host's address and `port` (0: a free
    // one) on a thread of its own, journaling each transaction as the
    // stream server does (connection -1, no reply). False when the port
    // cannot be had or the peer listens for datagrams already.
    bool listenDatagrams(int port);
    int datagramPort() const { return dgram_port; }

    // ---- the connecting peer ------------------------------------------
    // Connects from the host's address to `address`:`port`.
    bool connect(const std::string& address, int port);
    // Connects to a Unix-domain listener (the peer is then a process of the
    // local machine, whatever host it plays).
    bool connectUnix(const std::string& path);
    // One transaction's first record: header, body, end of record (sent).
    bool send(int code, const Body& body = Body(), const Header& header = Header());
    // The transaction's header and `body` in a record whose mark announces
    // `missing` more bytes than are sent: the receiver waits inside the
    // transaction until sendRaw gives it those bytes (or for ever).
    bool sendStalled(int code, const Body& body, size_t missing, const Header& header = Header());
    // A record without a header: a later record of a conversation.
    bool sendRecord(const Body& body);
    // The end of transmission (a header of code 0, no body).
    bool sendEndOfTransmission();
    // Bytes as they are (a torn or hostile record).
    bool sendRaw(const std::vector<unsigned char>& bytes);
    // Reads one acknowledgement (an int and the end of its record); NO_ACK
    // when none came within the timeout.
    int ack();
    // Reads one whole record as 32-bit words; false when none came.
    bool readRecord(std::vector<unsigned>& words);
    // Reads one whole record of any length, keeping only its size in bytes
    // (for measurements of large answers); false when none came.
    bool readRecordSize(size_t& bytes);
    // True when the other end closes (or resets) the connection within
    // `ms`, with nothing more to read.
    bool closedByPeer(int ms = 5000);
    bool connected() const { return client != nullptr; }
    void disconnect();

private:
    struct Connection;
    // The header send() and sendStalled() put first, credential included.
    TransactionHeader headerFor(int code, const Header& fields);
    TransactionHeader headerFor(int code, const Header& fields, QvStream& stream);
    // Reads one transaction's header and body (to the end of its record)
    // into `r`; false when no header could be read.
    bool readTransaction(QvStream& stream, Received& r);
    void serveDatagrams();
    // A session key token of `fields` for this connection's first record.
    std::vector<unsigned char> sessionToken(int route, const Header::Session& fields) const;
    struct Script {
        std::vector<Reply> replies;
        size_t used = 0;
    };

    void applyTimeout(int fd) const;
    std::string nameOf(const std::string& address) const;
    // Starts the accepting thread on `socket`, bound and listening.
    bool startAccepting(std::unique_ptr<QvSocket> socket);
    void acceptLoop();
    void serve(Connection* connection);
    Reply replyFor(int code);
    void record(const Received& received);

    const std::string host_name;
    const std::string host_address;
    std::map<std::string, std::string> names;  // address -> host name of the block
    int timeout_ms = 10000;
    Observer on_received;  // set before listen(), read-only after
    bool verify_credentials = false;  // the same
    struct TlsContexts;
    std::shared_ptr<TlsContexts> tls;  // the same
    int tls_closes = 0;                // under mtx

    // The listening side.
    std::unique_ptr<QvSocket> listener;
    int listen_port = 0;
    bool unix_listener = false;
    std::thread accepting;
    std::atomic<bool> stopping{false};
    mutable std::mutex mtx;  // guards what follows
    mutable std::condition_variable changed;
    std::map<int, Script> scripts;
    std::list<std::unique_ptr<Connection>> connections;
    std::vector<Received> received;
    int accepted = 0;

    // The datagram side.
    std::unique_ptr<QvSocket> dgram_listener;
    int dgram_port = 0;
    std::thread dgram_serving;

    // The connecting side (the client's thread only).
    std::unique_ptr<QvSocket> client;
    std::unique_ptr<FileDesc> client_tls;  // the TLS session under client_stream
    std::unique_ptr<QvStream> client_stream;
};

}  // namespace qvharness

#endif

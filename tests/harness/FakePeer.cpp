/*
 * Plays a named host at either end of the transaction wire format. An accepting thread turns new
 * sockets into Connections with a thread each, where serve() goes through readTransaction(),
 * replyFor(), record() and the reply's run(); datagrams are read and journaled on one more thread
 * and get no reply. Scripts, connections and the journal are shared under mtx, while the settings
 * and the observer are read without it and so belong before listen(). The client calls share
 * client, client_tls and client_stream, which connect() builds and disconnect() tears down, and
 * headerFor() makes the header with the credential the test chose.
 */
#include "FakePeer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdlib>

#include "LoopbackBlock.h"
#include "fwork/FileDesc.h"
#include "fwork/QvSocket.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SessionToken.h"
#include "fwork/TransactionHeader.h"

namespace qvharness {

namespace {

// A body longer than this is cut in the journal (the rest is skipped), so a
// runaway sender cannot fill the test's memory.
const size_t MAX_BODY_WORDS = 1 << 18;

// route() takes a variable because the same call reads into it when the stream decodes, as in
// ack(); hence the copy of `value`.
bool sendAck(QvStream& stream, int value) {
    stream.encode();
    int v = value;
    return stream.route(v) && stream.endofrecord(TRUE);
}

// The library writes to its socket with write(2): a peer that has gone
// must fail the call, not end the test with SIGPIPE.
template <class Call>
int withoutSigpipe(Call call) {
    // A SIGPIPE raised by a write goes to the writing thread, so blocking it in this thread alone
    // is enough and leaves the other threads' masks as they were.
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    int rc = call();
    // The blocked signal is still pending after the call, and restoring the mask would deliver it.
    // The zero timeout makes sigtimedwait take it if it is there and return at once if it is not.
    struct timespec none = {0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return rc;
}

// A TLS session on a blocking socket whose timeouts bound every call; the
// socket stays its QvSocket's.
class TlsSession : public FileDesc {
public:
    // Takes over the session, which the destructor frees. SSL_set_fd attached the descriptor
    // without handing it over, so SSL_free does not close it, and it sends no close notice either.
    explicit TlsSession(SSL* session) : FileDesc(-1), ssl(session) {}
    ~TlsSession() override { SSL_free(ssl); }
    ssize_t read(void* buf, size_t len) override {
        // SSL_get_error also looks at the thread's error queue, so an error left there by an
        // earlier call would make this result read wrongly.
        ERR_clear_error();
        int n = withoutSigpipe([&] { return SSL_read(ssl, buf, (int)len); });
        if (n > 0) return n;
        // Follows read(2): 0 is the orderly end, told by the other side's close notice. A timeout,
        // a protocol error or a connection that ends without the notice gives -1.
        return SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    ssize_t write(const void* buf, size_t len) override {
        ERR_clear_error();
        // Partial writes are not enabled on the session, so SSL_write reports the full length or a
        // failure, and nothing in between has to be resumed. A length of 0 succeeds without
        // calling it.
        bool whole = len == 0 || withoutSigpipe([&] { return SSL_write(ssl, buf, (int)len); }) == (int)len;
        return whole ? (ssize_t)len : -1;
    }
    ssize_t send(const void* buf, size_t len, int) override { return write(buf, len); }
    // Whether the peer's next message is its close notice.
    bool closeNoticeNext() {
        char byte;
        ERR_clear_error();
        // Waits up to the socket's receive timeout. An application byte, a timeout and a bare end
        // of the connection all give false, and a byte read here is lost to the stream, so the
        // call belongs at the end of a conversation.
        int n = withoutSigpipe([&] { return SSL_read(ssl, &byte, 1); });
        return n <= 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
    }

private:
    SSL* ssl;
};

// Returning 1 tells OpenSSL to go on with the handshake whatever its own check of the chain found.
int takeAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

// Either pointer may still be null when useTls() gives up half way; SSL_CTX_free accepts that.
struct FakePeer::TlsContexts {
    SSL_CTX* server = nullptr;
    SSL_CTX* client = nullptr;
    ~TlsContexts() {
        SSL_CTX_free(server);
        SSL_CTX_free(client);
    }
};

bool FakePeer::useTls(const std::string& key_folder) {
    // Built aside and stored in `tls` only at the end, so a failed call leaves the earlier setting
    // in force and frees what it made.
    std::shared_ptr<TlsContexts> made(new TlsContexts);
    made->server = SSL_CTX_new(TLS_server_method());
    made->client = SSL_CTX_new(TLS_client_method());
    for (SSL_CTX* context : {made->server, made->client}) {
        if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return false;
        // The certificate goes in before the key, so that loading the key also checks that the two
        // belong together.
        if (!key_folder.empty() &&
            (SSL_CTX_use_certificate_file(context, (key_folder + "/certificate.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_use_PrivateKey_file(context, (key_folder + "/private.pem").c_str(), SSL_FILETYPE_PEM) != 1))
            return false;
        // On the server side SSL_VERIFY_PEER is what makes it ask the client for a certificate;
        // without the flag that would refuse a client showing none, such a client is still
        // accepted.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, takeAnyCertificate);
    }
    tls = made;
    return true;
}

int FakePeer::tlsClosesSeen() const {
    std::lock_guard<std::mutex> hold(mtx);
    return tls_closes;
}

// ---- replies -------------------------------------------------------------

FakePeer::Reply FakePeer::Reply::none() { return Reply(); }

FakePeer::Reply FakePeer::Reply::ack(int value) {
    return custom([value](QvStream& stream, const Received&) { return sendAck(stream, value); });
}

FakePeer::Reply FakePeer::Reply::echo(int delta) {
    return custom([delta](QvStream& stream, const Received& r) {
        // The word is read as a signed int before `delta` is added: 0xffffffff with a delta of 1
        // is acknowledged as 0.
        return !r.body.empty() && sendAck(stream, (int)r.body[0] + delta);
    });
}

FakePeer::Reply FakePeer::Reply::hangUp() {
    // The false ends the loop in serve(), which then shuts the socket down.
    return custom([](QvStream&, const Received&) { return false; });
}

FakePeer::Reply FakePeer::Reply::custom(Writer writer) {
    Reply reply;
    reply.writer = std::move(writer);
    return reply;
}

bool FakePeer::Reply::run(QvStream& stream, const Received& received) const {
    // Without a writer the stream keeps its direction and the connection stays open, so serve()
    // goes straight on to the next record.
    if (!writer) return true;
    stream.encode();
    return writer(stream, received);
}

// ---- the peer ------------------------------------------------------------

struct FakePeer::Connection {
    // Held by pointer in `connections`, so its address stays the same while its thread uses it. It
    // remains there after the thread has finished, until stop() joins the thread and drops it.
    int number = 0;
    std::string from;
    std::unique_ptr<QvSocket> socket;
    std::thread thread;
};

FakePeer::FakePeer(const LoopbackBlock& block, const std::string& host)
    : host_name(host), host_address(block.addressOf(host)) {
    // Only the block's own addresses are named: 127.a.b.1 - 127.a.b.254.
    for (int n = 1; n < 255; n++) {
        // Addresses without a name are left out, and nameOf() then gives the address itself. The
        // map is filled here, before any thread exists, and not changed later, which is why
        // nameOf() needs no lock.
        std::string name = block.hostOf(block.address(n));
        if (!name.empty()) names[block.address(n)] = name;
    }
}

FakePeer::FakePeer(const std::string& host, const std::string& address)
    : host_name(host), host_address(address) {}

FakePeer::~FakePeer() {
    // The threads use this object's members, so they must be joined before those are destroyed;
    // destroying a std::thread that is still joinable would also end the program.
    stop();
    disconnect();
}

void FakePeer::applyTimeout(int fd) const {
    struct timeval bound;
    // Splits the milliseconds: 1500 becomes 1 s and 500000 us. A timeout of 0 gives a zero
    // timeval, which for these options means no bound at all.
    bound.tv_sec = timeout_ms / 1000;
    bound.tv_usec = (timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
}

std::string FakePeer::nameOf(const std::string& address) const {
    auto known = names.find(address);
    return known == names.end() ? address : known->second;
}

void FakePeer::answer(int code, Reply reply) { answer(code, std::vector<Reply>{reply}); }

void FakePeer::answer(int code, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> hold(mtx);
    // Replaces the whole script of the code and starts it afresh, so the next transaction gets the
    // first of the new replies.
    Script& script = scripts[code];
    script.replies = std::move(replies);
    script.used = 0;
}

FakePeer::Reply FakePeer::replyFor(int code) {
    std::lock_guard<std::mutex> hold(mtx);
    auto found = scripts.find(code);
    if (found == scripts.end() || found->second.replies.empty()) return Reply::none();
    Script& script = found->second;
    // With two replies, `used` values of 0, 1, 2 and 3 pick replies 0, 1, 1 and 1. The count
    // belongs to the code and not to a connection, so simultaneous senders share one sequence.
    size_t at = script.used < script.replies.size() ? script.used : script.replies.size() - 1;
    script.used++;
    // Returned as a copy, so the reply runs without mtx held and a slow writer does not hold up
    // other connections.
    return script.replies[at];
}

bool FakePeer::listen(int port) {
    if (listener) return false;
    struct sockaddr_storage at;
    socklen_t length;
    if (QvSocket::inetAddress(host_address.c_str(), port, &at, &length) != 0) return false;
    std::unique_ptr<QvSocket> socket(new QvSocket(at.ss_family, SOCK_STREAM));
    if (!socket->ok() || socket->bind(reinterpret_cast<struct sockaddr*>(&at), length) != 0 ||
        socket->listen(16) != 0)
        return false;
    // Asked of the socket after bind(), since with `port` 0 the system picks the number only then.
    listen_port = socket->localPort();
    unix_listener = false;
    return startAccepting(std::move(socket));
}

bool FakePeer::listenUnix(const std::string& path) {
    if (listener) return false;
    std::unique_ptr<QvSocket> socket(new QvSocket(AF_UNIX, SOCK_STREAM));
    if (!socket->ok() || socket->bindUnix(path.c_str()) != 0 || socket->listen(16) != 0) return false;
    // Set before the accepting thread starts, because that thread reads it without a lock.
    unix_listener = true;
    return startAccepting(std::move(socket));
}

bool FakePeer::startAccepting(std::unique_ptr<QvSocket> socket) {
    // The thread uses `listener` from its first step, so it must be in place before the thread
    // exists. Clearing `stopping` lets a peer listen again after stop().
    listener = std::move(socket);
    stopping = false;
    accepting = std::thread([this] { acceptLoop(); });
    return true;
}

void FakePeer::acceptLoop() {
    while (!stopping) {
        // Short polls, so that stop() is seen within one of them.
        struct pollfd ready = {listener->descriptor(), POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        struct sockaddr_storage from;
        socklen_t length = sizeof(from);
        // The caller owns the socket accept() returns: it is either deleted below or handed to its
        // Connection.
        QvSocket* socket = listener->accept(&from, &length);
        if (socket == nullptr) continue;
        applyTimeout(socket->descriptor());
        // Held until the thread handle is stored, so whoever takes the lock next finds the
        // Connection complete. The new thread may start at once, but waits in replyFor() or
        // record() until the lock is free.
        std::lock_guard<std::mutex> hold(mtx);
        // A stop() that began while accept() was running: the socket is dropped, neither counted
        // nor served.
        if (stopping) {
            delete socket;
            break;
        }
        connections.emplace_back(new Connection);
        Connection* connection = connections.back().get();
        // Numbers start at 0 and are not reused, even across stop() and a new listen(); datagrams
        // are journaled as -1.
        connection->number = accepted++;
        connection->from =
            unix_listener ? "unix" : nameOf(QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&from)).c_str());
        connection->socket.reset(socket);
        connection->thread = std::thread([this, connection] { serve(connection); });
    }
}

void FakePeer::serve(Connection* connection) {
    std::unique_ptr<TlsSession> session;
    // The handshake runs on the connection's own thread, so a client that is slow with it does not
    // keep others from being accepted.
    if (tls) {
        SSL* ssl = SSL_new(tls->server);
        if (ssl != nullptr) SSL_set_fd(ssl, connection->socket->descriptor());
        if (ssl == nullptr || withoutSigpipe([&] { return SSL_accept(ssl); }) != 1) {
            SSL_free(ssl);
            connection->socket->shutdownBoth();
            return;
        }
        session.reset(new TlsSession(ssl));
    }
    // Declared after `session`, so it is destroyed first and does not outlive the descriptor it
    // reads through.
    QvStream stream(session ? session.get() : connection->socket->fileDesc(), XDR_DECODE);
    bool ended = false;
    while (!stopping) {
        Received r;
        r.connection = connection->number;
        r.from = connection->from;
        if (!readTransaction(stream, r)) break;  // closed, cut short or timed out
        // A malformed transaction is journaled but uses up no reply of any script, and ends the
        // connection.
        if (r.malformed) {
            record(r);
            break;
        }
        // Moves past what the body loop left of the record. This has to happen before a reply
        // turns the stream to encoding, and if it fails the transaction is still journaled but
        // gets no answer.
        bool whole = stream.skiprecord();
        // Chosen before record() makes the entry visible, so a test that calls answer() on seeing
        // the entry changes the next transaction's reply and not this one's. A scripted code uses
        // up its step here even if the connection ends before the reply runs.
        Reply reply = replyFor(r.code);
        // Journaled before the answer: once a sender has its acknowledgement,
        // the journal holds what it sent.
        record(r);
        ended = whole && r.endOfTransmission();
        if (!whole || r.endOfTransmission()) break;
        if (!reply.run(stream, r)) break;
        // A reply leaves the stream encoding; the next transaction has to be read.
        stream.decode();
    }
    // A close notice counts only after a complete end of transmission, so connections cut short or
    // hung up do not add to tls_closes.
    if (session && ended && session->closeNoticeNext()) {
        std::lock_guard<std::mutex> hold(mtx);
        tls_closes++;
    }
    // The sender must see the end now, while the Connection object stays in the list until stop().
    connection->socket->shutdownBoth();
}

// There are three outcomes: false when no header could be read, true with `malformed` set and the
// header fields not filled in, and true with header and body. A credential that fails verification
// changes none of these; `user` is just not set.
bool FakePeer::readTransaction(QvStream& stream, Received& r) {
    TransactionHeader header;
    int rc = header.decode(stream);
    if (rc == TransactionHeader::HEADER_FAILED) return false;
    if (rc == TransactionHeader::HEADER_BAD) {
        r.malformed = true;
        return true;
    }
    r.route_word = (unsigned)header.route_word;
    r.code = routeCode(header.route_word);
    r.origin = routeOrigin(header.route_word);
    r.destination = routeDestination(header.route_word);
    r.version = header.version;
    r.sender = header.host_name.c_str();
    r.credential_bytes = header.credential.size();
    r.session_token = SessionToken::isToken(header.credential);
    // A connection's identity is checked once, at its first header.
    if (verify_credentials && r.connection >= 0 && SecurityCredentials::verify(header, stream, nullptr))
        r.user = stream.userName().c_str();
    // The body runs to the end of the record: a read past it fails
    // without touching the socket.
    u_int word;
    // Reads whole 32-bit words, so a body of 10 bytes gives two words and its last two bytes are
    // not journaled.
    while (xdr_u_int(stream.stream, &word)) {
        // Tested after a further word has been read, so a body of exactly 262144 words is complete
        // and only word 262145 marks it as cut.
        if (r.body.size() == MAX_BODY_WORDS) {
            r.body_cut = true;
            break;
        }
        r.body.push_back(word);
    }
    return true;
}

bool FakePeer::listenDatagrams(int port) {
    // The datagram side has its own socket and thread and can run beside a stream listener, but
    // both share `stopping`, and stop() ends both.
    if (dgram_listener) return false;
    struct sockaddr_storage at;
    socklen_t length;
    if (QvSocket::inetAddress(host_address.c_str(), port, &at, &length) != 0) return false;
    std::unique_ptr<QvSocket> socket(new QvSocket(at.ss_family, SOCK_DGRAM));
    if (!socket->ok() || socket->bind(reinterpret_cast<struct sockaddr*>(&at), length) != 0) return false;
    dgram_port = socket->localPort();
    dgram_listener = std::move(socket);
    stopping = false;
    dgram_serving = std::thread([this] { serveDatagrams(); });
    return true;
}

void FakePeer::serveDatagrams() {
    // One stream serves all senders; the source of each datagram is taken from it after
    // skiprecord() has moved on to that datagram.
    QvStream stream(dgram_listener->fileDesc(), XDR_DECODE);
    while (!stopping) {
        // Short polls, so that stop() is seen within one of them.
        struct pollfd ready = {dgram_listener->descriptor(), POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        stream.decode();
        if (!stream.skiprecord()) continue;  // takes the next datagram
        Received r;
        r.connection = -1;
        r.from = stream.peerAddressLength() ? nameOf(QvSocket::addressText(stream.peerAddress()).c_str()) : "";
        // A datagram whose header cannot be read is dropped without an entry, and the loop goes
        // on, since there is no connection to end.
        if (!readTransaction(stream, r)) continue;
        record(r);
    }
}

bool FakePeer::sendDatagram(const std::string& address, int port, int code, const Body& body,
                            const Header& fields) {
    struct sockaddr_storage from, to;
    socklen_t from_length, to_length;
    if (QvSocket::inetAddress(host_address.c_str(), 0, &from, &from_length) != 0 ||
        QvSocket::inetAddress(address.c_str(), port, &to, &to_length) != 0)
        return false;
    // A fresh socket for each call, bound to the host's address with a port of the system's
    // choice, so the receiver sees the played host as the source. The client connection is not
    // used for sending.
    QvSocket socket(from.ss_family, SOCK_DGRAM);
    if (!socket.ok() || socket.bind(reinterpret_cast<struct sockaddr*>(&from), from_length) != 0) return false;
    QvStream stream(socket.fileDesc(), XDR_ENCODE);
    stream.peerAddress(reinterpret_cast<struct sockaddr*>(&to), to_length);
    TransactionHeader header = headerFor(code, fields, stream);
    return header.encode(stream) && body.encode(stream) && stream.endofrecord(TRUE);
}

void FakePeer::record(const Received& r) {
    // Runs before the lock is taken, so the observer may call journal() or answer() without
    // blocking on mtx. The entry it is shown is not in the journal yet.
    if (on_received) on_received(r);
    std::lock_guard<std::mutex> hold(mtx);
    received.push_back(r);
    changed.notify_all();
}

// Must not be called from the peer's own threads, and so not from an observer or a reply writer:
// the joins would wait for the caller itself.
void FakePeer::stop() {
    if (!listener && !dgram_listener) return;
    stopping = true;
    // The thread polls the datagram socket, so the socket is released only after the join.
    if (dgram_serving.joinable()) dgram_serving.join();
    dgram_listener.reset();
    if (!listener) return;
    // Once the accepting thread has ended, no connection can be added, and the list taken below is
    // complete.
    if (accepting.joinable()) accepting.join();
    // The connections are moved out and joined without mtx, because their threads take it in
    // replyFor() and record(); joining with it held could wait for ever. Shutting the sockets down
    // first wakes threads blocked in a read.
    std::list<std::unique_ptr<Connection>> ending;
    {
        std::lock_guard<std::mutex> hold(mtx);
        for (auto& connection : connections) connection->socket->shutdownBoth();
        ending.swap(connections);
    }
    for (auto& connection : ending)
        if (connection->thread.joinable()) connection->thread.join();
    // An empty `listener` is what allows another listen(); scripts, journal and counts are kept.
    listener.reset();
}

std::vector<Received> FakePeer::journal() const {
    std::lock_guard<std::mutex> hold(mtx);
    return received;
}

size_t FakePeer::receivedCount() const {
    std::lock_guard<std::mutex> hold(mtx);
    return received.size();
}

bool FakePeer::waitForReceived(size_t count, int ms) const {
    // Returns at once if the count is already reached. Malformed transactions, ends of
    // transmission and datagrams are journal entries too and count here.
    std::unique_lock<std::mutex> hold(mtx);
    return changed.wait_for(hold, std::chrono::milliseconds(ms),
                            [&] { return received.size() >= count; });
}

int FakePeer::connectionsAccepted() const {
    std::lock_guard<std::mutex> hold(mtx);
    // Counted before any TLS handshake, so a connection whose handshake fails is included.
    return accepted;
}

// ---- the connecting side -------------------------------------------------

bool FakePeer::connect(const std::string& address, int port) {
    // The old connection goes first, so a failed connect() leaves the peer unconnected rather than
    // on its former connection.
    disconnect();
    struct sockaddr_storage from, to;
    socklen_t from_length, to_length;
    if (QvSocket::inetAddress(host_address.c_str(), 0, &from, &from_length) != 0 ||
        QvSocket::inetAddress(address.c_str(), port, &to, &to_length) != 0)
        return false;
    std::unique_ptr<QvSocket> socket(new QvSocket(from.ss_family, SOCK_STREAM));
    if (!socket->ok()) return false;
    // Set before connecting, so that the timeouts also bound the connection attempt and the TLS
    // handshake.
    applyTimeout(socket->descriptor());
    if (socket->bind(reinterpret_cast<struct sockaddr*>(&from), from_length) != 0 ||
        socket->connect(reinterpret_cast<struct sockaddr*>(&to), to_length) != 0)
        return false;
    if (tls) {
        SSL* ssl = SSL_new(tls->client);
        if (ssl != nullptr) SSL_set_fd(ssl, socket->descriptor());
        if (ssl == nullptr || withoutSigpipe([&] { return SSL_connect(ssl); }) != 1) {
            SSL_free(ssl);
            return false;
        }
        client_tls.reset(new TlsSession(ssl));
    }
    // The members are set only after the connection, and the handshake if there is one, succeeded;
    // connected() therefore does not report a half-made connection.
    client = std::move(socket);
    client_stream.reset(new QvStream(client_tls ? client_tls.get() : client->fileDesc(), XDR_ENCODE));
    return true;
}

bool FakePeer::connectUnix(const std::string& path) {
    disconnect();
    std::unique_ptr<QvSocket> socket(new QvSocket(AF_UNIX, SOCK_STREAM));
    if (!socket->ok()) return false;
    applyTimeout(socket->descriptor());
    if (socket->connectUnix(path.c_str()) != 0) return false;
    client = std::move(socket);
    client_stream.reset(new QvStream(client->fileDesc(), XDR_ENCODE));
    return true;
}

// Needs a connection, as it uses *client_stream; send() and sendStalled() check that before
// calling.
TransactionHeader FakePeer::headerFor(int code, const Header& fields) { return headerFor(code, fields, *client_stream); }

TransactionHeader FakePeer::headerFor(int code, const Header& fields, QvStream& stream) {
    TransactionHeader header;
    // A route word of 0 or more is used as it is, and code, origin and destination then have no
    // effect; a negative one asks for a word built from them. The cast through unsigned keeps the
    // bit pattern of words above INT_MAX.
    header.route_word = fields.route_word >= 0 ? (int)(unsigned)fields.route_word
                                               : routeWord(fields.origin, fields.destination, code);
    header.version = fields.version;
    header.host_name = (fields.sender.empty() ? host_name : fields.sender).c_str();
    switch (fields.credential_mode) {
        case Header::AS_FRAMEWORK:
            SecurityCredentials::attach(header, stream);
            break;
        case Header::NONE:
            break;
        case Header::BAD:
            // A credential of the daemon's own, spoiled where it can be seen.
            stream.credentialSent(false);
            // Flips bits in the middle byte only, index 4 of 9 for instance, so the length stays
            // right. XOR with a nonzero value is certain to change the byte; an empty credential
            // is left alone.
            if (SecurityCredentials::attach(header, stream) && !header.credential.empty())
                header.credential[header.credential.size() / 2] ^= 0x5a;
            break;
        case Header::GIVEN:
            header.credential = fields.credential;
            break;
        case Header::SESSION_REGISTER: {
            SessionKeyCache::Choice choice;
            choice.form = SessionKeyCache::REGISTRATION;
            choice.id = fields.session.id;
            choice.key = fields.session.key;
            stream.credentialSent(true);
            SecurityCredentials::attachChosen(header, stream, choice, fields.session.ttl);
            break;
        }
        case Header::SESSION_TOKEN:
            // The token is signed over the route word, so that had to be settled before this
            // switch.
            header.credential = sessionToken(header.route_word, fields.session);
            break;
    }
    return header;
}

std::vector<unsigned char> FakePeer::sessionToken(int route, const Header::Session& fields) const {
    struct sockaddr_storage a, b;
    socklen_t la = sizeof(a), lb = sizeof(b);
    // The token is tied to the two ends of the client connection, so `client` must be connected
    // here.
    int fd = client->descriptor();
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &la);
    getpeername(fd, reinterpret_cast<struct sockaddr*>(&b), &lb);
    SessionToken token;
    token.id = fields.id;
    token.uid = fields.uid >= 0 ? (uid_t)fields.uid : getuid();
    // The offset is in seconds: -600 gives a token dated ten minutes ago.
    token.time = (long long)time(nullptr) + fields.time_offset;
    token.nonce = fields.nonce.empty() ? SessionToken::randomHex(SessionToken::NONCE_BYTES)
                                       : fields.nonce;
    // The endpoints that are signed can be replaced one by one, which makes a token for a
    // different connection than the one it is sent on.
    std::string from = fields.mac_from.empty()
                           ? SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&a))
                           : fields.mac_from;
    std::string to = fields.mac_to.empty()
                         ? SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&b))
                         : fields.mac_to;
    // Signed last, when id, uid, time and nonce are in place. With sign_key set, the signature is
    // made with a key other than the session's `key`.
    token.sign(fields.sign_key.empty() ? fields.key : fields.sign_key, route, from, to);
    std::string text = token.text();
    return std::vector<unsigned char>(text.begin(), text.end());
}

bool FakePeer::send(int code, const Body& body, const Header& fields) {
    if (!client_stream) return false;
    TransactionHeader header = headerFor(code, fields);
    // endofrecord(TRUE) sends the record at once; left in the buffer, it would keep a following
    // ack() waiting for an answer to something not yet sent.
    return header.encode(*client_stream) && body.encode(*client_stream) &&
           client_stream->endofrecord(TRUE);
}

bool FakePeer::sendStalled(int code, const Body& body, size_t missing, const Header& fields) {
    if (!client_stream) return false;
    // The header is made against the client stream, where its credential belongs; the memory
    // stream below only turns it into bytes.
    TransactionHeader header = headerFor(code, fields);
    datum data = {nullptr, 0};
    bool coded;
    {
        QvStream memory(&data, XDR_ENCODE);
        coded = header.encode(memory) && body.encode(memory) && memory.close() == 1;
    }
    // The memory stream's record, its mark replaced by one that claims more.
    std::vector<unsigned char> bytes;
    if (coded && data.dsize >= 4) {
        bytes.assign(data.dptr, data.dptr + data.dsize);
        // The mark's low 31 bits give the length after the mark, and its top bit says that this is
        // the last fragment. A record of 40 bytes with 8 missing claims 36 + 8 = 44, so the mark
        // becomes 80 00 00 2c. The sum must stay below 2^31 to keep clear of the top bit.
        size_t length = bytes.size() - 4 + missing;
        bytes[0] = (unsigned char)(0x80 | (length >> 24));
        bytes[1] = (unsigned char)(length >> 16);
        bytes[2] = (unsigned char)(length >> 8);
        bytes[3] = (unsigned char)length;
    }
    // The buffer is the caller's to free, whether or not the coding succeeded; free() accepts a
    // null pointer.
    free(data.dptr);
    return !bytes.empty() && sendRaw(bytes);
}

bool FakePeer::sendRecord(const Body& body) {
    if (!client_stream) return false;
    return body.encode(*client_stream) && client_stream->endofrecord(TRUE);
}

bool FakePeer::sendEndOfTransmission() {
    if (!client_stream) return false;
    // Built directly rather than by headerFor(), so no credential is attached.
    TransactionHeader header(0, host_name.c_str());
    return header.encode(*client_stream) && client_stream->endofrecord(TRUE);
}

bool FakePeer::sendRaw(const std::vector<unsigned char>& bytes) {
    if (!client) return false;
    // Writes on the socket's own descriptor, past client_stream and its record marks; a short
    // write counts as failure.
    return client->fileDesc()->write(bytes.data(), bytes.size()) == (ssize_t)bytes.size();
}

int FakePeer::ack() {
    if (!client_stream) return NO_ACK;
    client_stream->decode();
    int v = 0;
    // skiprecord() moves past the end of the acknowledgement, so the next read starts on a new
    // record.
    if (!client_stream->route(v) || !client_stream->skiprecord()) return NO_ACK;
    return v;
}

bool FakePeer::readRecord(std::vector<unsigned>& words) {
    words.clear();
    if (!client_stream) return false;
    client_stream->decode();
    u_int word;
    // The size is tested first, so reading stops at 262144 words; skiprecord() passes over the
    // rest and the result is still true. An empty record also gives true, with no words, so the
    // result and not the size tells whether a record came.
    while (words.size() < MAX_BODY_WORDS && xdr_u_int(client_stream->stream, &word))
        words.push_back(word);
    return client_stream->skiprecord();
}

bool FakePeer::readRecordSize(size_t& bytes) {
    bytes = 0;
    if (!client_stream) return false;
    // Counted in whole words without storing them, so the size is a multiple of 4 and
    // MAX_BODY_WORDS does not apply.
    client_stream->decode();
    u_int word;
    while (xdr_u_int(client_stream->stream, &word)) bytes += 4;
    return client_stream->skiprecord();
}

bool FakePeer::closedByPeer(int ms) {
    if (!client) return false;
    struct pollfd ready = {client->descriptor(), POLLIN, 0};
    // Looks at the socket and not at what client_stream has buffered. If data is waiting, the byte
    // read below is taken from it and lost, so call this once the expected answers have been read.
    if (poll(&ready, 1, ms) <= 0) return false;
    if (client_tls) {
        // An alert, a close notice or the end: the session gives no byte.
        char byte;
        return client_tls->read(&byte, 1) <= 0;
    }
    char byte;
    ssize_t n = read(client->descriptor(), &byte, 1);
    // A peer that closes with bytes of ours unread resets the connection.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

void FakePeer::disconnect() {
    // From the top down: the stream works through the TLS session, and the session through the
    // socket's descriptor. Without a connection the three resets do nothing.
    client_stream.reset();
    client_tls.reset();
    client.reset();
}

}  // namespace qvharness

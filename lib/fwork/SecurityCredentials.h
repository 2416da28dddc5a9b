// Credentials of stream connections: the sender puts a credential of the
// local credential daemon (MungeCredential) in the header of the first record
// of each connection, binding the route word, both socket addresses and a
// nonce; between daemons a session key token (SessionToken) takes its place
// once a first credential has registered the key (SessionKeyCache on the
// sending side, SessionKeyTable on the receiving one). The receiver checks
// either before the first transaction runs and records the verified uid,
// gid and user name on the stream, or marks the stream refused (the
// transaction then runs validateFailure and the connection is closed).
// Every datagram carries a credential of its own; pipes, files and memory
// streams carry none (SEC_NOT_SET). Process-wide switches, set at start-up;
// every function may be called from any thread.
#ifndef QV_FWORK_SECURITY_CREDENTIALS_H
#define QV_FWORK_SECURITY_CREDENTIALS_H

#include <sys/socket.h>

#include <string>

#include "fwork/SessionKeyCache.h"
#include "util/String.h"

class Configuration;
class Element;
class InboundTransAction;
class Machine;
class QvStream;
class TransactionHeader;

class SecurityCredentials {
public:
    // On by default (SEC_QUIVR); off only through SECURITY_METHOD = NONE
    // (configure) or, in tests, enable(false).
    static void enable(bool on);
    static bool enabled();

    // SECURITY_METHOD: empty or "QUIVR" turns credentials on; "NONE" turns
    // them off for a private test installation and logs a warning (every
    // start). "DCE" and "VORSK" are not available: -1 (the master refuses to
    // start), credentials stay on. 0 otherwise.
    // Turning credentials on probes the daemon (probe()).
    static int configure(const Configuration& config);
    static int configure(const char* method);
    // Makes and checks one credential; when the daemon does not answer,
    // logs one clear error (connections are then refused, never accepted
    // unchecked, until it answers). True when it answered.
    static bool probe();

    // Time-to-live of the credentials this process makes (seconds; 0 the
    // daemon's default).
    static void setTimeToLive(int seconds);

    // Session keys between daemons (docs/authentication.md): a threaded
    // daemon turns them on as it starts; the calling thread's user is the
    // one the daemons run as, the only one that may decode a registration.
    // Off by default: every connection then carries a full credential.
    static void useSessionKeys(bool on);
    static bool sessionKeys();

    // Sender: on a stream socket whose credential has not gone out, fills
    // `header.credential`: a full credential, or with session keys on and
    // an internet connection, a registration or a session key token, which
    // `opening` tells (SessionKeyCache::outcome wants it once the first
    // transaction has ended). 1, or 0 when no credential could be made
    // (logged; the header goes without one and the peer refuses it).
    static int attach(TransactionHeader& header, QvStream& stream,
                      SessionKeyCache::Choice* opening = nullptr);
    // The credential field for `choice` on this connection, as attach writes
    // it; `ttl` (seconds, 0: the default) for a credential. For test peers
    // that choose their own keys.
    static int attachChosen(TransactionHeader& header, QvStream& stream,
                            const SessionKeyCache::Choice& choice, int ttl);
    // Receiver: checks the first header of a stream connection from
    // `machine` (a credential, a registration or a session key token) and
    // sets the stream's identity. True when verified.
    static bool verify(const TransactionHeader& header, QvStream& stream, Machine* machine);

    // The peer check the transactions make (InboundTransAction::peerCheck):
    // a stream socket needs a verified identity, other media pass.
    static int peerCheck(InboundTransAction& transaction);

    // What a credential binds, as the sender writes it: "QVCRED1 route=<8
    // hex> from=<address> to=<address> nonce=<32 hex>".
    static std::string binding(int route, const std::string& from, const std::string& to,
                               const std::string& nonce);
    // Reply credentials (docs/authentication.md, "Reply credentials"): a
    // server vouches for its reply by ending the record with a credential
    // whose payload is replyBinding(route of the request, its own end, the
    // client's end, the reply's XDR bytes before it). attachReply writes it
    // on `stream` (set to encode); 1, or 0 when none could be made (logged).
    static int attachReply(QvStream& stream, int route, const std::string& reply_bytes);
    // The client reads the credential and checks it: valid, unexpired, not
    // replayed, made by uid 0 or `daemon_uid`, binding this connection and
    // the bytes it read (`reply_bytes`, as XDR wrote them). False, with
    // `why`, otherwise.
    static bool verifyReply(QvStream& stream, int route, const std::string& reply_bytes, uid_t daemon_uid,
                            std::string& why);
    // "QVREPLY1 route=<8 hex> from=<server> to=<client> sha256=<64 hex>".
    static std::string replyBinding(int route, const std::string& from, const std::string& to,
                                    const std::string& reply_bytes);
    // The binding a server's reply on `stream` carries; false when the
    // connection's ends cannot be read.
    static bool serverReplyBinding(QvStream& stream, int route, const std::string& reply_bytes,
                                   std::string& binding);
    // A reply's values as XDR writes them, for the digest.
    static void xdrInt(std::string& bytes, int value);
    static void xdrOpaque(std::string& bytes, const char* data, size_t length);
    // An object as the stream routes it under `route_word` (the record's
    // bytes without its record marks); false when it cannot be coded.
    static bool xdrObject(std::string& bytes, Element* object, int route_word);

    // "a.b.c.d:port", "[v6]:port" (mapped IPv4 written as IPv4), "unix".
    static std::string endpointText(const struct sockaddr* address);

private:
    // The credential field for `choice` between `local` and `remote`.
    static int attachFor(TransactionHeader& header, const SessionKeyCache::Choice& choice, int ttl,
                         const std::string& local, const std::string& remote);
};

#endif

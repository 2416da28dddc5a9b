/*
 * Proves to a receiver which user sent a transaction. On the sending side attach picks a full
 * credential, one that also registers a session key, or a token signed with such a key, and
 * attachFor writes it into the header. On the receiving side verify rebuilds the expected text
 * from its own view of the connection, settles the stream's identity as verified or refused, and
 * keeps a registered key for later tokens; peerCheck then reads that settled state. The on/off
 * switch, default lifetime and session key settings are process-wide atomics.
 */
#include "fwork/SecurityCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/Configuration.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/MungeCredential.h"
#include "fwork/PeerUserNames.h"
#include "fwork/QvStream.h"
#include "fwork/RefusalLog.h"
#include "fwork/SessionKeyTable.h"
#include "fwork/SessionToken.h"
#include "fwork/TransactionHeader.h"
#include "util/Dprintf.h"

namespace {
// On by default: every program checks credentials unless SECURITY_METHOD
// is NONE (configure) or a test turns them off (enable).
std::atomic<bool> credentials_on{true};
// Lifetime in seconds that attachFor uses for an ordinary credential when its caller gives none.
std::atomic<int> time_to_live{0};

bool datagramSocket(const QvStream& stream) {
    FileDesc* fd = stream.fileDesc();
    return fd != nullptr && fd->getSocketType() == SOCK_DGRAM;
}

bool streamSocket(const QvStream& stream) {
    FileDesc* fd = stream.fileDesc();
    return fd != nullptr && fd->getSocketType() == SOCK_STREAM;
}

// Both ends of the connection, or of the datagram, as this side sees them:
// a datagram's other end is the address it goes to or came from.
bool endpoints(const QvStream& stream, std::string& local, std::string& remote) {
    int fd = stream.fileDesc() ? stream.fileDesc()->fd() : -1;
    struct sockaddr_storage a, b;
    socklen_t la = sizeof(a), lb = sizeof(b);
    if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &la) != 0) return false;
    local = SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&a));
    // A datagram socket need not be connected, so the stream's recorded peer address is used
    // before getpeername is tried.
    if (datagramSocket(stream) && stream.peerAddressLength() > 0) {
        remote = SecurityCredentials::endpointText(stream.peerAddress());
        return true;
    }
    // A Unix datagram from an unnamed socket has no address to read, and an
    // unconnected receiver no peer: its sender is "unix", as every Unix peer.
    if (datagramSocket(stream) && a.ss_family == AF_UNIX) {
        remote = "unix";
        return true;
    }
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&b), &lb) != 0) return false;
    remote = SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&b));
    return true;
}

// Gives two hex characters per byte; verify relies on that fixed length to find where the nonce
// ends.
std::string nonce() { return SessionToken::randomHex(SessionToken::NONCE_BYTES); }

// "a.b.c.d" of "a.b.c.d:port", "[v6]" of "[v6]:port", "unix" as it is.
std::string hostPart(const std::string& endpoint) {
    // The last colon is the one before the port, as an IPv6 address has colons of its own.
    size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
}

const char SESSION_PART[] = " session=";

std::string sessionPart(const std::string& id, const std::string& key) {
    return SESSION_PART + id + ":" + SessionToken::hex(key);
}

// The id and raw key of " session=<id>:<key hex>", exactly.
bool parseSessionPart(const std::string& part, std::string& id, std::string& key) {
    // The array's size counts its closing zero byte, hence the minus one: head is 9. Since the
    // total length must match exactly, trailing text is refused.
    size_t head = sizeof(SESSION_PART) - 1, idLength = 2 * SessionToken::ID_BYTES;
    if (part.size() != head + idLength + 1 + 2 * SessionToken::KEY_BYTES ||
        part.compare(0, head, SESSION_PART) != 0 || part[head + idLength] != ':')
        return false;
    // The raw bytes of the id are thrown away: decoding it just proves that it is hex. The id
    // stays text, while the key is returned raw.
    std::string raw;
    if (!SessionToken::unhex(part.substr(head, idLength), SessionToken::ID_BYTES, raw))
        return false;
    // The id is set before the key is checked, so after a false return it may be filled in; the
    // caller must go by the result.
    id = part.substr(head, idLength);
    return SessionToken::unhex(part.substr(head + idLength + 1), SessionToken::KEY_BYTES, key);
}

std::atomic<bool> session_keys{false};
// The user whose processes may decode a registration, or -1 while session keys are off.
std::atomic<uid_t> session_decoder{(uid_t)-1};
}  // namespace

// Switches the flag and the hook for inbound transactions together; with the hook left null,
// peerCheck is not reached through it.
void SecurityCredentials::enable(bool on) {
    credentials_on = on;
    InboundTransAction::peerCheck = on ? &SecurityCredentials::peerCheck : nullptr;
}

bool SecurityCredentials::enabled() { return credentials_on.load(); }

int SecurityCredentials::configure(const Configuration& config) {
    return configure(config.text("SECURITY_METHOD").c_str());
}

// The method's case does not matter. Returns 0 for NONE, QUIVR or an empty setting and -1 for
// another name, which still leaves credentials turned on. The result of probe is not passed on: a
// daemon that does not answer gives a log line, not a failed configure.
int SecurityCredentials::configure(const char* method) {
    std::string m = method ? method : "";
    // The cast matters because toupper is undefined for a negative char.
    for (char& c : m) c = toupper((unsigned char)c);
    if (m == "NONE") {
        enable(false);
        dprintfx(D_ALWAYS, "%s: WARNING: SECURITY_METHOD = NONE: peers and users are not "
                           "authenticated. Use this for a private test installation only.\n",
                 dprintf_command());
        return 0;
    }
    enable(true);
    probe();
    if (m.empty() || m == "QUIVR") return 0;
    dprintfx(D_ALWAYS, "%s: SECURITY_METHOD %s is not available; credentials of the local "
                       "credential daemon are used.\n",
             dprintf_command(), m.c_str());
    return -1;
}

// Makes a credential and decodes it again, so that both directions are tried. A failed decode
// replaces the status and error of the successful encode, and the log line then names the step
// that failed.
bool SecurityCredentials::probe() {
    std::vector<unsigned char> credential;
    string error;
    MungeCredential::Status st =
        MungeCredential::encode("QVPROBE", 0, credential, &error);
    if (st == MungeCredential::OK) {
        MungeCredential::Decoded d = MungeCredential::decode(credential);
        st = d.status;
        error = d.error;
    }
    if (st == MungeCredential::OK) return true;
    dprintfx(D_ALWAYS, "%s: ERROR: the credential daemon munged does not work (%s); every "
                       "connection is refused until it does (tools/start-munge.sh starts it).\n",
             dprintf_command(), error.c_str());
    return false;
}

void SecurityCredentials::setTimeToLive(int seconds) { time_to_live = seconds; }

// Both ends put this text into bindings that must match byte for byte, so one address must have
// one spelling. A Unix peer has no port and becomes "unix"; a null or unknown address becomes
// "none".
std::string SecurityCredentials::endpointText(const struct sockaddr* address) {
    char text[INET6_ADDRSTRLEN + 16] = "";
    if (address == nullptr) return "none";
    if (address->sa_family == AF_INET) {
        auto in = reinterpret_cast<const struct sockaddr_in*>(address);
        char a[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &in->sin_addr, a, sizeof(a));
        snprintf(text, sizeof(text), "%s:%d", a, ntohs(in->sin_port));
    } else if (address->sa_family == AF_INET6) {
        auto in6 = reinterpret_cast<const struct sockaddr_in6*>(address);
        char a[INET6_ADDRSTRLEN] = "";
        // A dual-stack socket sees an IPv4 peer as ::ffff:a.b.c.d while that peer sees itself as
        // a.b.c.d. Printing the last 4 of the 16 bytes as IPv4 makes the two texts equal.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, a, sizeof(a));
            snprintf(text, sizeof(text), "%s:%d", a, ntohs(in6->sin6_port));
        } else {
            inet_ntop(AF_INET6, &in6->sin6_addr, a, sizeof(a));
            snprintf(text, sizeof(text), "[%s]:%d", a, ntohs(in6->sin6_port));
        }
    } else if (address->sa_family == AF_UNIX) {
        return "unix";
    } else {
        return "none";
    }
    return text;
}

// The nonce must stay last: verify passes an empty one to get the prefix that it compares.
std::string SecurityCredentials::binding(int route, const std::string& from,
                                         const std::string& to, const std::string& n) {
    char word[16];
    snprintf(word, sizeof(word), "%08x", (unsigned)route);
    return std::string("QVCRED1 route=") + word + " from=" + from + " to=" + to + " nonce=" + n;
}

void SecurityCredentials::useSessionKeys(bool on) {
    // Takes the effective user of the calling thread, so call this as the user the receiving
    // daemons run as. When turning on, the decoder is stored before the flag, so a sender that
    // sees the flag set also finds the decoder.
    session_decoder = on ? geteuid() : (uid_t)-1;
    session_keys = on;
}

bool SecurityCredentials::sessionKeys() { return session_keys.load(); }

// Returns 1 when a credential was attached or none is needed, and 0 when one was needed but could
// not be made. If given, opening receives the choice made, or a default one when no choice was
// reached.
int SecurityCredentials::attach(TransactionHeader& header, QvStream& stream,
                                SessionKeyCache::Choice* opening) {
    if (opening) *opening = SessionKeyCache::Choice();
    if (!enabled()) return 1;
    // A connection's first record carries the credential; every datagram
    // carries its own.
    if (!datagramSocket(stream)) {
        if (!streamSocket(stream) || stream.credentialSent()) return 1;
        // Set before the credential is made, so a stream gets one attempt, whatever its outcome.
        stream.credentialSent(true);
    }
    std::string local, remote;
    if (!endpoints(stream, local, remote)) return 0;
    SessionKeyCache::Choice choice;
    // Session keys on internet connections only ("unix" names a Unix one).
    if (session_keys.load() && streamSocket(stream) && remote != "unix")
        choice = SessionKeyCache::choose(remote, geteuid(), getegid(), time(nullptr));
    if (opening) *opening = choice;
    return attachFor(header, choice, 0, local, remote);
}

// Attaches the form the caller has already chosen. It does not consult the on/off switch, the
// stream's credentialSent mark or the key cache, so those decisions rest with the caller.
int SecurityCredentials::attachChosen(TransactionHeader& header, QvStream& stream,
                                      const SessionKeyCache::Choice& choice, int ttl) {
    std::string local, remote;
    if (!endpoints(stream, local, remote)) return 0;
    return attachFor(header, choice, ttl, local, remote);
}

int SecurityCredentials::attachFor(TransactionHeader& header, const SessionKeyCache::Choice& choice,
                                   int ttl, const std::string& local, const std::string& remote) {
    // A token is signed here with the cached key, without a call to the credential daemon. It
    // covers the route word and both ends, as a full credential does, and its time and nonce are
    // fresh for each call.
    if (choice.form == SessionKeyCache::TOKEN) {
        SessionToken token;
        token.id = choice.id;
        token.uid = choice.uid;
        token.time = time(nullptr);
        token.nonce = nonce();
        token.sign(choice.key, header.route_word, local, remote);
        std::string text = token.text();
        header.credential.assign(text.begin(), text.end());
        return 1;
    }
    std::string payload = binding(header.route_word, local, remote, nonce());
    // Remains -1 for an ordinary credential; a registration alone is limited to one decoding user.
    uid_t decoder = (uid_t)-1;
    if (choice.form == SessionKeyCache::REGISTRATION) {
        // The key is readable only by the user the daemons run as.
        payload += sessionPart(choice.id, choice.key);
        decoder = session_decoder.load();
        // The receiver keeps the key until the credential's own end of life, so this lifetime is
        // also the key's.
        if (ttl <= 0) ttl = SessionKeyCache::KEY_SECONDS;
    } else if (ttl <= 0) {
        ttl = time_to_live.load();
    }
    string error;
    MungeCredential::Status st =
        MungeCredential::encode(payload, ttl, header.credential, &error, decoder);
    if (st != MungeCredential::OK) {
        dprintfx(D_ALWAYS, "%s: No credential for the connection to %s: %s.\n",
                 dprintf_command(), remote.c_str(), error.c_str());
        // On failure the header must not go out with a partly written credential.
        header.credential.clear();
        return 0;
    }
    return 1;
}

namespace {
// The reason a session key token is refused; empty with uid and gid set
// when it is accepted.
std::string checkToken(const TransactionHeader& header, bool stream, const std::string& local,
                       const std::string& remote, uid_t& uid, gid_t& gid) {
    // Token and expected values are compared from the sender's point of view, so this end's remote
    // is passed first.
    SessionToken token;
    std::string text(header.credential.begin(), header.credential.end());
    // Session keys are for connections: a datagram carries its credential.
    if (!stream || !SessionToken::parse(text, token)) return "session key token malformed";
    // The host is passed without its port as well, because a later connection from the same host
    // normally comes from another port than the one that registered the key.
    SessionKeyTable::Verdict v = SessionKeyTable::check(
        token, header.route_word, remote, local, hostPart(remote), time(nullptr), uid, gid);
    return v == SessionKeyTable::ACCEPTED ? "" : SessionKeyTable::verdictText(v);
}

// Keeps the session key a verified credential carried.
void keepSessionKey(const std::string& id, const std::string& key,
                    const MungeCredential::Decoded& d, const std::string& remote) {
    // The key expires with the credential that brought it: encoded at 1000 with a lifetime of 300,
    // it is kept until 1300. A key the table does not keep is logged, and the connection stays
    // verified.
    bool kept = SessionKeyTable::keep(id, key, d.uid, d.gid, hostPart(remote),
                                      d.encoded + d.ttl);
    dprintfx(D_FULLDEBUG, "%s: Session key %s of uid %d from %s %s.\n", dprintf_command(),
             id.c_str(), (int)d.uid, remote.c_str(), kept ? "kept" : "not kept");
}
}  // namespace

// Settles who the peer is and returns whether it is verified. It also returns false, without
// marking the stream refused, when credentials are off or the stream is not a socket of either
// kind. In the branches below, an empty why means that nothing has been found against the peer so
// far.
bool SecurityCredentials::verify(const TransactionHeader& header, QvStream& stream,
                                 Machine* machine) {
    if (!enabled() || !(streamSocket(stream) || datagramSocket(stream))) return false;
    // Later records of a connection carry no credential, so a settled identity is returned without
    // looking at the header.
    if (stream.identityState() != NetRecordStream::IDENTITY_UNCHECKED)
        return stream.identityState() == NetRecordStream::IDENTITY_VERIFIED;
    std::string local, remote;
    std::string why;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    // A registration's key, kept once its credential has passed.
    std::string id, key;
    MungeCredential::Decoded d;
    if (!endpoints(stream, local, remote)) {
        why = "the connection has no addresses";
    } else if (header.credential.empty()) {
        why = "no credential";
    } else if (SessionToken::isToken(header.credential)) {
        why = checkToken(header, streamSocket(stream), local, remote, uid, gid);
    } else {
        d = MungeCredential::decode(header.credential);
        // The sender's local end is this side's remote, hence the swapped order. The nonce is left
        // empty because its value cannot be known here; room for it is added through its length.
        std::string expected = binding(header.route_word, remote, local, "");
        size_t bound = expected.size() + 2 * SessionToken::NONCE_BYTES;
        bool framed = d.payload.size() >= bound &&
                      d.payload.compare(0, expected.size(), expected) == 0;
        // Anything beyond prefix and nonce has to be a complete session part. One extra character
        // makes this true, fails parseSessionPart and so refuses the credential.
        bool session = framed && d.payload.size() > bound;
        if (d.status != MungeCredential::OK)
            why = std::string("credential ") + MungeCredential::statusText(d.status);
        else if (!framed || (session && !parseSessionPart(d.payload.substr(bound), id, key)))
            why = "the credential was made for another connection or transaction";
        // Copied whatever the status was; the values are used further down only while why is
        // empty.
        uid = d.uid;
        gid = d.gid;
    }
    std::string user;
    if (why.empty() && !PeerUserNames::lookup(uid, user))
        why = "uid " + std::to_string(uid) + " has no user on this host";
    if (why.empty()) {
        stream.verifiedIdentity(uid, gid, string(user.c_str()));
        stream.securityMethod(SEC_QUIVR);
        // Kept after the user lookup has passed, so a refused peer cannot leave a key behind for
        // later tokens.
        if (!id.empty() && streamSocket(stream)) keepSessionKey(id, key, d, remote);
        return true;
    }
    // Makes the refusal final for this stream: a further verify returns false at the state test
    // above.
    stream.refuseIdentity();
    string text;
    text.sprintf("%s: Connection from %s (%s) refused: %s", dprintf_command(),
                 remote.empty() ? "?" : remote.c_str(),
                 machine ? machine->getName().c_str() : header.host_name.c_str(), why.c_str());
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    int fd = stream.fileDesc() ? stream.fileDesc()->fd() : -1;
    // Without a peer address, as on an unconnected datagram socket, the refusal is counted under
    // the log's shared entry.
    bool addressed = fd >= 0 && getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0;
    RefusalLog::note(addressed ? reinterpret_cast<struct sockaddr*>(&peer) : nullptr, text.c_str());
    return false;
}

// Hook that enable installs; 1 lets the transaction go on and 0 refuses it. Datagrams and
// transactions without a stream socket pass here. On a connection an identity still unchecked is
// refused just like a failed one, so verify has to run first.
int SecurityCredentials::peerCheck(InboundTransAction& transaction) {
    QvStream* stream = transaction.getStream();
    if (stream == nullptr || !streamSocket(*stream)) return 1;
    return stream->identityState() == NetRecordStream::IDENTITY_VERIFIED ? 1 : 0;
}

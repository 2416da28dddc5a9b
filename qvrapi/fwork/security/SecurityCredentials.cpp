#include "fwork/SecurityCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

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
#include "fwork/TransactionHeader.h"
#include "util/Dprintf.h"

namespace {
// On by default: every program checks credentials unless SECURITY_METHOD
// is NONE (configure) or a test turns them off (enable).
std::atomic<bool> credentials_on{true};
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
    if (datagramSocket(stream) && stream.peerAddressLength() > 0) {
        remote = SecurityCredentials::endpointText(stream.peerAddress());
        return true;
    }
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&b), &lb) != 0) return false;
    remote = SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&b));
    return true;
}

std::string nonce() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n <= 0) break;
        got += n;
    }
    char text[40] = "";
    for (size_t i = 0; i < sizeof(bytes); i++) snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}
}  // namespace

void SecurityCredentials::enable(bool on) {
    credentials_on = on;
    InboundTransAction::peerCheck = on ? &SecurityCredentials::peerCheck : nullptr;
}

bool SecurityCredentials::enabled() { return credentials_on.load(); }

int SecurityCredentials::configure(const Configuration& config) {
    return configure(config.text("SECURITY_METHOD").c_str());
}

int SecurityCredentials::configure(const char* method) {
    std::string m = method ? method : "";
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

std::string SecurityCredentials::binding(int route, const std::string& from,
                                         const std::string& to, const std::string& n) {
    char word[16];
    snprintf(word, sizeof(word), "%08x", (unsigned)route);
    return std::string("QVCRED1 route=") + word + " from=" + from + " to=" + to + " nonce=" + n;
}

int SecurityCredentials::attach(TransactionHeader& header, QvStream& stream) {
    if (!enabled()) return 1;
    // A connection's first record carries the credential; every datagram
    // carries its own.
    if (!datagramSocket(stream)) {
        if (!streamSocket(stream) || stream.credentialSent()) return 1;
        stream.credentialSent(true);
    }
    std::string local, remote;
    if (!endpoints(stream, local, remote)) return 0;
    string error;
    MungeCredential::Status st = MungeCredential::encode(
        binding(header.route_word, local, remote, nonce()), time_to_live.load(),
        header.credential, &error);
    if (st != MungeCredential::OK) {
        dprintfx(D_ALWAYS, "%s: No credential for the connection to %s: %s.\n",
                 dprintf_command(), remote.c_str(), error.c_str());
        header.credential.clear();
        return 0;
    }
    return 1;
}

bool SecurityCredentials::verify(const TransactionHeader& header, QvStream& stream,
                                 Machine* machine) {
    if (!enabled() || !(streamSocket(stream) || datagramSocket(stream))) return false;
    if (stream.identityState() != NetRecordStream::IDENTITY_UNCHECKED)
        return stream.identityState() == NetRecordStream::IDENTITY_VERIFIED;
    std::string local, remote;
    std::string why;
    if (!endpoints(stream, local, remote)) {
        why = "the connection has no addresses";
    } else if (header.credential.empty()) {
        why = "no credential";
    } else {
        MungeCredential::Decoded d = MungeCredential::decode(header.credential);
        std::string expected = binding(header.route_word, remote, local, "");
        if (d.status != MungeCredential::OK) {
            why = std::string("credential ") + MungeCredential::statusText(d.status);
        } else if (d.payload.size() != expected.size() + 32 ||
                   d.payload.compare(0, expected.size(), expected) != 0) {
            why = "the credential was made for another connection or transaction";
        } else {
            std::string user;
            if (!PeerUserNames::lookup(d.uid, user)) {
                why = "uid " + std::to_string(d.uid) + " has no user on this host";
            } else {
                stream.verifiedIdentity(d.uid, d.gid, string(user.c_str()));
                stream.securityMethod(SEC_QUIVR);
                return true;
            }
        }
    }
    stream.refuseIdentity();
    string text;
    text.sprintf("%s: Connection from %s (%s) refused: %s", dprintf_command(),
                 remote.empty() ? "?" : remote.c_str(),
                 machine ? machine->getName().c_str() : header.host_name.c_str(), why.c_str());
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    int fd = stream.fileDesc() ? stream.fileDesc()->fd() : -1;
    bool addressed = fd >= 0 && getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0;
    RefusalLog::note(addressed ? reinterpret_cast<struct sockaddr*>(&peer) : nullptr, text.c_str());
    return false;
}

int SecurityCredentials::peerCheck(InboundTransAction& transaction) {
    QvStream* stream = transaction.getStream();
    if (stream == nullptr || !streamSocket(*stream)) return 1;
    return stream->identityState() == NetRecordStream::IDENTITY_VERIFIED ? 1 : 0;
}

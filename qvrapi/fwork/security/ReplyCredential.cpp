// Reply credentials: a server's reply vouched for by the local credential
// daemon of the server's machine.
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fwork/FileDesc.h"
#include "fwork/MungeCredential.h"
#include "fwork/NetStream.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "fwork/SessionToken.h"
#include "util/Dprintf.h"

namespace {

// This end and the other of the stream's connection.
bool connectionEnds(QvStream& stream, std::string& local, std::string& remote) {
    // A stream without a descriptor gives -1 and fails before any socket call. The two texts are
    // written together, so on false neither has been touched.
    int fd = stream.fileDesc() ? stream.fileDesc()->fd() : -1;
    struct sockaddr_storage a, b;
    socklen_t la = sizeof(a), lb = sizeof(b);
    if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &la) != 0 ||
        getpeername(fd, reinterpret_cast<struct sockaddr*>(&b), &lb) != 0)
        return false;
    local = SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&a));
    remote = SecurityCredentials::endpointText(reinterpret_cast<struct sockaddr*>(&b));
    return true;
}

}  // namespace

// Appends four bytes, highest first, whatever the host's byte order: 258 becomes 00 00 01 02.
void SecurityCredentials::xdrInt(std::string& bytes, int value) {
    unsigned v = (unsigned)value;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += (char)((v >> shift) & 0xff);
}

// Appends the length, the data and zero bytes up to a multiple of four: "abc" gives 00 00 00 03 61
// 62 63 00. The padding is worked out from the size of the whole string, so it fits this item only
// if bytes held a multiple of four before the call.
void SecurityCredentials::xdrOpaque(std::string& bytes, const char* data, size_t length) {
    xdrInt(bytes, (int)length);
    if (length > 0) bytes.append(data, length);
    while (bytes.size() % 4 != 0) bytes += '\0';
}

// Encodes the object into a memory stream, then appends the record's content to bytes without its
// fragment marks. On false, bytes may already hold some fragments, so the caller must not use it.
bool SecurityCredentials::xdrObject(std::string& bytes, Element* object, int route_word) {
    datum record = {nullptr, 0};
    bool coded;
    {
        QvStream memory(&record, XDR_ENCODE);
        memory.routeFlag(route_word);
        coded = memory.route(object) != 0 && memory.endofrecord(TRUE) != 0;
        memory.close();
    }
    // Each fragment: a 4-byte mark (top bit on the last), then its bytes.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(record.dptr);
    size_t left = record.dptr ? (size_t)record.dsize : 0;
    bool last = false;
    while (coded && !last && left >= 4) {
        // A mark of 80 00 00 08 is the last fragment, with 8 bytes after it.
        uint32_t mark = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        last = (mark & 0x80000000u) != 0;
        size_t length = mark & 0x7fffffffu;
        // The loop condition ensures left is at least 4, so the subtraction cannot wrap. A length
        // that runs past the buffer fails the whole call.
        if (length > left - 4) {
            coded = false;
            break;
        }
        bytes.append(reinterpret_cast<const char*>(p + 4), length);
        p += 4 + length;
        left -= 4 + length;
    }
    free(record.dptr);
    // Running out of bytes before a fragment marked as last counts as failure too.
    return coded && last;
}

// Builds the text that the credential vouches for. Server and client each build it for themselves
// and it is compared as a whole, so a change of order, spacing or digits must reach both at once.
// The route is written as eight hex digits: 31 gives 0000001f.
std::string SecurityCredentials::replyBinding(int route, const std::string& from, const std::string& to,
                                              const std::string& reply_bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(reply_bytes.data()), reply_bytes.size(), digest);
    char word[16];
    snprintf(word, sizeof(word), "%08x", (unsigned)route);
    return std::string("QVREPLY1 route=") + word + " from=" + from + " to=" + to +
           " sha256=" + SessionToken::hex(std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
}

// Called on the server, whose own end is therefore "from"; verifyReply swaps the two ends to
// arrive at the same text.
bool SecurityCredentials::serverReplyBinding(QvStream& stream, int route, const std::string& reply_bytes,
                                             std::string& binding) {
    std::string local, remote;
    if (!connectionEnds(stream, local, remote)) return false;
    binding = replyBinding(route, local, remote, reply_bytes);
    return true;
}

// Returns 0 with a log line if no credential could be made, otherwise the result of routing it.
// The error text starts out describing a failure of the first test, as serverReplyBinding reports
// no reason itself.
int SecurityCredentials::attachReply(QvStream& stream, int route, const std::string& reply_bytes) {
    std::string binding;
    std::vector<unsigned char> credential;
    string error = "the connection's ends cannot be read";
    if (!serverReplyBinding(stream, route, reply_bytes, binding) ||
        MungeCredential::encode(binding, 0, credential, &error) != MungeCredential::OK) {
        dprintfx(D_ALWAYS, "%s: No reply credential could be made: %s\n", dprintf_command(), error.c_str());
        return 0;
    }
    datum d;
    // The datum borrows the vector's buffer, so credential must stay alive and unchanged until
    // route returns.
    d.dptr = reinterpret_cast<char*>(credential.data());
    d.dsize = (int)credential.size();
    return stream.route(d);
}

// Reads the credential from the stream, then checks its status, its user and its binding in that
// order. Each false return sets why.
bool SecurityCredentials::verifyReply(QvStream& stream, int route, const std::string& reply_bytes,
                                      uid_t daemon_uid, std::string& why) {
    datum d;
    if (!stream.route(d)) {
        why = "the reply carries no credential";
        return false;
    }
    std::vector<unsigned char> credential(d.dptr, d.dptr + d.dsize);
    // The vector has its own copy by now, so the decoded buffer is released before the returns
    // below.
    free(d.dptr);
    std::string local, remote;
    if (!connectionEnds(stream, local, remote)) {
        why = "the connection's ends cannot be read";
        return false;
    }
    MungeCredential::Decoded decoded = MungeCredential::decode(credential);
    if (decoded.status != MungeCredential::OK) {
        why = std::string("the reply credential is refused: ") + MungeCredential::statusText(decoded.status);
        return false;
    }
    // The reply may be vouched for by root or by the user given as daemon_uid; a valid credential
    // of another local user is not enough.
    if (decoded.uid != 0 && decoded.uid != daemon_uid) {
        why = "the reply credential is of uid " + std::to_string((unsigned)decoded.uid);
        return false;
    }
    // This end's remote is the server's local, so remote goes first. The digest inside the text
    // ties the credential to exactly these reply bytes.
    if (decoded.payload != replyBinding(route, remote, local, reply_bytes)) {
        why = "the reply credential binds another connection or other bytes";
        return false;
    }
    return true;
}

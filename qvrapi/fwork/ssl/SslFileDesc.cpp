/*
 * Runs a TLS session over a socket whose descriptor another FileDesc owns, behind the same read
 * and write calls as a plain descriptor. The library reaches the socket through a BIO of its own
 * kind that never waits. When a TLS call cannot go on, waitFor turns its error into a poll for
 * reading or writing, and the caller repeats the call. handshake must succeed before read, write
 * or peerKey are of use, and sslShutdown comes last.
 */
#include "fwork/SslFileDesc.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include "thread/BlockingScope.h"

namespace {

// The session's socket calls: never waiting (the waits are the
// SslFileDesc's, bounded by its deadline) and never raising SIGPIPE on a
// peer that has gone, which the library's own socket calls would.
int socketOf(BIO* bio) { return (int)(intptr_t)BIO_get_data(bio); }

int socketWrite(BIO* bio, const char* data, int length) {
    // Flags left from an earlier call would make SSL_get_error report a wait where there was a
    // real failure.
    BIO_clear_retry_flags(bio);
    ssize_t n = send(socketOf(bio), data, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return (int)n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
    return -1;
}

int socketRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n = recv(socketOf(bio), data, (size_t)length, MSG_DONTWAIT);
    // A 0 is passed on without a retry flag, which is how the library learns that the connection
    // has ended.
    if (n >= 0) return (int)n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
    return -1;
}

// The library flushes its BIO during the handshake and takes 0 for a failure, so flush must answer
// 1 although nothing is buffered here.
long socketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int socketCreate(BIO* bio) {
    // BIO reads and writes are refused until the BIO is marked as initialized.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socketMethod() {
    // The method table is built once, on first use, and shared by all sessions; C++ guards the
    // initialization of a local static between threads.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "framework socket");
        BIO_meth_set_write(m, socketWrite);
        BIO_meth_set_read(m, socketRead);
        BIO_meth_set_ctrl(m, socketControl);
        BIO_meth_set_create(m, socketCreate);
        return m;
    }();
    return method;
}

}  // namespace

SslFileDesc::SslFileDesc(int descriptor, SSL* session) : FileDesc(descriptor), ssl(session) {
    BIO* bio = BIO_new(socketMethod());
    if (bio != nullptr) {
        BIO_set_data(bio, (void*)(intptr_t)descriptor);
        // One BIO serves both directions. The session now owns it, and SSL_free releases it along
        // with the session.
        SSL_set_bio(ssl, bio, bio);
    }
}

SslFileDesc::~SslFileDesc() {
    SSL_free(ssl);
    // The socket's own FileDesc closes the descriptor.
    release();
}

// Returns true when the failed call should be made again, false with errno set when the session
// cannot go on. It must follow that call directly, since SSL_get_error also looks at the thread's
// error queue.
bool SslFileDesc::waitFor(int result) {
    int error = SSL_get_error(ssl, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
        ERR_clear_error();
        // A TLS protocol error sets no errno, so an old value there would mislead; it becomes
        // ECONNRESET. A failed system call keeps its own.
        if (error != SSL_ERROR_SYSCALL || errno == 0) errno = ECONNRESET;
        return false;
    }
    BlockingScope blocking;
    return waitReady(events, true);
}

int SslFileDesc::handshake(bool server, std::string& why) {
    for (;;) {
        ERR_clear_error();
        int rc = server ? SSL_accept(ssl) : SSL_connect(ssl);
        if (rc == 1) return 0;
        // Taken before waitFor, which empties the error queue when it gives up.
        unsigned long code = ERR_peek_error();
        if (waitFor(rc)) continue;
        if (code != 0) {
            char text[256];
            ERR_error_string_n(code, text, sizeof(text));
            why = std::string("the TLS handshake failed: ") + text;
        } else {
            why = std::string("the TLS handshake failed: ") + strerror(errno);
        }
        return -1;
    }
}

// The caller owns the key and must free it. Null means that the peer showed no certificate or that
// its key could not be read.
EVP_PKEY* SslFileDesc::peerKey() const {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) return nullptr;
    EVP_PKEY* key = X509_get_pubkey(certificate);
    X509_free(certificate);
    return key;
}

ssize_t SslFileDesc::read(void* buf, size_t len) {
    // A result of 0 otherwise means the end of the stream, and nothing is asked of the library
    // here.
    if (len == 0) return 0;
    for (;;) {
        ERR_clear_error();
        // The library takes an int length. Larger requests are cut to 1 GiB, which a reader sees
        // as an ordinary short read.
        int n = SSL_read(ssl, buf, len > 0x40000000 ? 0x40000000 : (int)len);
        if (n > 0) return n;
        int error = SSL_get_error(ssl, n);
        // The peer's close notice, or a plain end of the connection.
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_SYSCALL && errno == 0) {
            ERR_clear_error();
            return 0;
        }
        if (!waitFor(n)) return -1;
    }
}

ssize_t SslFileDesc::write(const void* buf, size_t len) {
    const char* p = static_cast<const char*>(buf);
    size_t left = len;
    while (left > 0) {
        ERR_clear_error();
        // After a wait, `p` and `left` are unchanged: the library demands that an unfinished
        // SSL_write be repeated with the same data.
        int n = SSL_write(ssl, p, left > 0x40000000 ? 0x40000000 : (int)left);
        if (n > 0) {
            p += n;
            left -= (size_t)n;
            continue;
        }
        if (!waitFor(n)) return -1;
    }
    // Either the whole buffer is written or the result is -1; how much went out before a failure
    // is not reported.
    return (ssize_t)len;
}

// The flags have no meaning inside a TLS session and are ignored.
ssize_t SslFileDesc::send(const void* buf, size_t len, int) { return write(buf, len); }

void SslFileDesc::sslShutdown() {
    // One close notice; the peer's own is not awaited (it closes next).
    for (int round = 0; round < 8; round++) {
        ERR_clear_error();
        int rc = SSL_shutdown(ssl);
        // 0 means that our notice is sent, 1 that the peer's has come as well; both are enough.
        // Only a negative result is waited for and tried again, eight times at most.
        if (rc >= 0) return;
        if (!waitFor(rc)) return;
    }
}

// Takes whatever descriptor a transmission ends on: the cast gives null for a plain one, which is
// then left alone.
void SslFileDesc::shutdownHook(FileDesc* fd) {
    SslFileDesc* tls = dynamic_cast<SslFileDesc*>(fd);
    if (tls != nullptr) tls->sslShutdown();
}

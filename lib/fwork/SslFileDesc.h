// A FileDesc over a TLS session on a connected stream socket: reads and
// writes go through the session, every wait (the handshake's too) bounded
// by the deadline as any FileDesc's. It borrows the socket's descriptor,
// which its QvSocket keeps owning and closes; the SslFileDesc is deleted
// before the socket. One thread uses it at a time.
#ifndef QV_FWORK_SSL_FILE_DESC_H
#define QV_FWORK_SSL_FILE_DESC_H

#include <string>

#include "fwork/FileDesc.h"

struct ssl_st;
struct evp_pkey_st;

class SslFileDesc : public FileDesc {
public:
    // Takes `ssl` over (freed with the SslFileDesc) and sets it on `fd`.
    SslFileDesc(int fd, struct ssl_st* ssl);
    ~SslFileDesc() override;

    // The handshake, as server or client, within the deadline. 0, or -1
    // with the reason in `why`.
    int handshake(bool server, std::string& why);
    // The key of the peer's certificate (the caller frees it), null when it
    // showed none.
    struct evp_pkey_st* peerKey() const;
    // The peer's key was found to be the authorized one of its cluster.
    void peerVerified(bool verified) { verified_peer = verified; }
    bool peerVerified() const { return verified_peer; }

    ssize_t read(void* buf, size_t len) override;
    ssize_t write(const void* buf, size_t len) override;
    ssize_t send(const void* buf, size_t len, int flags) override;

    // Ends the session: the close notice goes to the peer (within the
    // deadline); the connection itself stays until its socket is closed.
    void sslShutdown();
    // EOTCmd's hook: sslShutdown when `fd` is an SslFileDesc.
    static void shutdownHook(FileDesc* fd);

private:
    // Waits as the session asks after a call that gave `result`; false with
    // errno set when it cannot go on (a wait that failed, a broken session).
    bool waitFor(int result);

    struct ssl_st* ssl;
    bool verified_peer = false;
};

#endif

// TLS between the job-queue daemons of clusters that share no credential
// daemon key: the server and client contexts made from the cluster's key
// folder (SSL_KEY_DIRECTORY: "private.pem", "certificate.pem") and the
// public keys of the trusted clusters ("authorized_keys/<cluster>.pem").
// Both ends of a connection show their certificate; after the handshake
// each checks that the other's key is the authorized key of the cluster the
// peer's machine belongs to (by its address or by the machine called, never
// by a name the peer presents). One object per process, installed on it
// once set up; any thread may use it (the keys under its own lock).
#ifndef QV_FWORK_SSL_SECURITY_H
#define QV_FWORK_SSL_SECURITY_H

#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "thread/Mutex.h"

class Machine;
class QvSocket;
class SslFileDesc;
struct ssl_ctx_st;
struct evp_pkey_st;

class SslSecurity {
public:
    explicit SslSecurity(const std::string& key_directory);
    ~SslSecurity();
    SslSecurity(const SslSecurity&) = delete;
    SslSecurity& operator=(const SslSecurity&) = delete;

    // Builds the contexts (TLS 1.2 or later) from the key folder with
    // `cipher_list` (empty: the library's default); `library_path` is
    // accepted and logged as unused (the library is linked in). 0, or
    // non-zero with the reason logged.
    int initializeSsl(const char* cipher_list, const char* library_path);
    // Loads "authorized_keys/<cluster>.pem" (a public key or a certificate)
    // for each of `clusters`; a file naming no such cluster is logged and
    // skipped. The keys in force are replaced only when the folder could be
    // read: 0, or non-zero (logged) with the keys kept.
    int readKeys(const std::vector<std::string>& clusters);
    // The clusters whose keys are in force.
    std::vector<std::string> trustedClusters();

    // The server side of a connection accepted from `machine` (null: none
    // admitted) at `peer`: the handshake within `seconds`, then the peer's
    // key against its cluster's. The session over the socket, verified, or
    // null with the refusal logged through RefusalLog.
    SslFileDesc* acceptPeer(QvSocket& socket, Machine* machine, const struct sockaddr* peer,
                            int seconds);
    // The client side on a socket connected to a machine of `cluster`, the
    // same way.
    SslFileDesc* connectPeer(QvSocket& socket, const std::string& cluster, int seconds);

    // The object the process set up, null while none is in force.
    static void install(SslSecurity* security);
    static SslSecurity* installed();

private:
    // The session over `socket` from `context`, its handshake and the check
    // against `cluster`'s key; null with `why` set.
    SslFileDesc* session(QvSocket& socket, struct ssl_ctx_st* context, bool server,
                         const std::string& cluster, int seconds, std::string& why);
    bool isAuthorized(const std::string& cluster, struct evp_pkey_st* key);

    const std::string directory;
    struct ssl_ctx_st* server_context = nullptr;
    struct ssl_ctx_st* client_context = nullptr;
    Mutex keys_lock;  // guards keys
    std::map<std::string, struct evp_pkey_st*> keys;  // cluster -> its key (owned)
};

#endif

/*
 * Decides which remote clusters may talk over TLS, and makes the sessions. initializeSsl builds
 * one context for accepting and one for connecting from this cluster's private key and
 * certificate; readKeys loads one authorized public key per remote cluster and may be repeated to
 * replace the set. acceptPeer and connectPeer both go through session, which completes the
 * handshake first and then compares the peer's key with the one held for the expected cluster.
 * Refusals on either side go to RefusalLog. The key map is shared between threads under keys_lock.
 */
#include "fwork/SslSecurity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "fwork/EOTCmd.h"
#include "fwork/Machine.h"
#include "fwork/QvSocket.h"
#include "fwork/RefusalLog.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/SslFileDesc.h"
#include "util/Dprintf.h"

namespace {

// The object installed for the process. The pointer does not own it.
std::atomic<SslSecurity*> in_force{nullptr};

const char* const PRIVATE_KEY = "private.pem";
const char* const CERTIFICATE = "certificate.pem";
const char* const AUTHORIZED_KEYS = "authorized_keys";
// No key file of ours comes near this.
const off_t MAX_KEY_FILE_BYTES = 1 << 20;

// Reports the oldest queued error and drops the rest, so that a later message does not pick up a
// stale reason.
std::string tlsError() {
    unsigned long code = ERR_get_error();
    char text[256] = "no reason given";
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

// The bytes of a key file, never through a link at its name. With
// `private_key`, a file that group or others may read is refused.
bool readKeyFile(const std::string& path, bool private_key, std::string& bytes, std::string& why) {
    // All checks below are made on the opened descriptor, not on the path, so the file that was
    // checked is the file that is read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = path + (errno == ELOOP ? " is a symbolic link" : std::string(": ") + strerror(errno));
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = path + ": " + strerror(errno);
    else if (!S_ISREG(st.st_mode)) why = path + " is not a regular file";
    else if (private_key && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        why = path + " may be read by group or others";
    else if (st.st_size > MAX_KEY_FILE_BYTES) why = path + " is too large for a key file";
    // `why` doubles as the verdict of the checks above, so the caller must pass it in empty.
    ok = ok && why.empty();
    if (ok) {
        bytes.resize((size_t)st.st_size);
        size_t done = 0;
        // Reads up to the size seen by fstat. An end before that is an error, "cut short", and
        // bytes added to the file later are not read. On failure `bytes` may be partly filled.
        while (ok && done < bytes.size()) {
            ssize_t n = read(fd, &bytes[done], bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = path + ": " + (n < 0 ? strerror(errno) : "cut short");
                ok = false;
            } else {
                done += (size_t)n;
            }
        }
    }
    close(fd);
    return ok;
}

// The BIO reads the string in place, without a copy, so `bytes` must outlive it. The size limit in
// readKeyFile keeps the cast to int exact.
BIO* memoryOf(const std::string& bytes) { return BIO_new_mem_buf(bytes.data(), (int)bytes.size()); }

// A public key in PEM, or the key of a certificate in PEM.
EVP_PKEY* publicKeyOf(const std::string& bytes) {
    BIO* bio = memoryOf(bytes);
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (key != nullptr) return key;
    // The failed try leaves an error in the queue and has used up its BIO, so the certificate is
    // looked for from a fresh one. The key returned belongs to the caller.
    ERR_clear_error();
    bio = memoryOf(bytes);
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (certificate != nullptr) {
        key = X509_get_pubkey(certificate);
        X509_free(certificate);
    }
    ERR_clear_error();
    return key;
}

// Any certificate passes the handshake: what the peer is gets decided
// after it, by its key against the authorized key of its machine's cluster.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

std::string peerAddressOf(QvSocket& socket) {
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    // Fails when the peer has already gone; the text is only used in messages, so "?" will do.
    if (getpeername(socket.descriptor(), reinterpret_cast<struct sockaddr*>(&peer), &length) != 0)
        return "?";
    return QvSocket::addressText(reinterpret_cast<struct sockaddr*>(&peer)).c_str();
}

}  // namespace

SslSecurity::SslSecurity(const std::string& key_directory) : directory(key_directory) {
    // Sets a process-wide hook through which the end of a transmission can close a TLS session. No
    // context exists yet: initializeSsl has to be called before the first session.
    EOTCmd::sslShutdownHook.store(SslFileDesc::shutdownHook);
}

SslSecurity::~SslSecurity() {
    SslSecurity* self = this;
    // Clears the installed pointer only if it still names this object, so destroying an old one
    // leaves its successor in force. The exchange may overwrite its first argument, hence the
    // local copy of `this`.
    in_force.compare_exchange_strong(self, nullptr);
    SSL_CTX_free(server_context);
    SSL_CTX_free(client_context);
    for (auto& entry : keys) EVP_PKEY_free(entry.second);
}

// Takes no ownership: the caller keeps the object alive while it is installed.
void SslSecurity::install(SslSecurity* security) { in_force.store(security); }
SslSecurity* SslSecurity::installed() { return in_force.load(); }

// Returns 0 with both contexts set, or -1 after logging the reason. The members are assigned only
// at the end, so a failure does not touch them.
int SslSecurity::initializeSsl(const char* cipher_list, const char* library_path) {
    const char* label = "int SslSecurity::initializeSsl(const char*, const char*)";
    if (library_path != nullptr && *library_path != '\0')
        dprintfx(D_MULTICLUSTER, "%s: SSL_LIBRARY_PATH %s is not used: the TLS library is linked in.\n", label,
                 library_path);
    if (directory.empty()) {
        dprintfx(D_ALWAYS, "%s: SSL_KEY_DIRECTORY is not set.\n", label);
        return -1;
    }
    std::string private_bytes, certificate_bytes, why;
    // The certificate is read only if the private key was, so `why` is still empty for the second
    // call. Only the private key has to be closed to group and others.
    if (!readKeyFile(directory + "/" + PRIVATE_KEY, true, private_bytes, why) ||
        !readKeyFile(directory + "/" + CERTIFICATE, false, certificate_bytes, why)) {
        dprintfx(D_ALWAYS, "%s: %s.\n", label, why.c_str());
        return -1;
    }
    BIO* bio = memoryOf(private_bytes);
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // Wipes the PEM text once it is parsed. A plain memset before the string dies could be
    // optimized away; this call is not.
    OPENSSL_cleanse(&private_bytes[0], private_bytes.size());
    bio = memoryOf(certificate_bytes);
    X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // If both are missing, the message names the private key. The free calls accept null, so one
    // exit serves all cases.
    if (key == nullptr || certificate == nullptr) {
        dprintfx(D_ALWAYS, "%s: %s/%s is no PEM %s: %s.\n", label, directory.c_str(),
                 key == nullptr ? PRIVATE_KEY : CERTIFICATE, key == nullptr ? "private key" : "certificate",
                 tlsError().c_str());
        EVP_PKEY_free(key);
        X509_free(certificate);
        return -1;
    }
    // Index 0 is the server's context and index 1 the client's; the code after the loop relies on
    // that order.
    SSL_CTX* contexts[2] = {SSL_CTX_new(TLS_server_method()), SSL_CTX_new(TLS_client_method())};
    int rc = 0;
    for (SSL_CTX* context : contexts) {
        if (rc != 0) break;
        // The last of these tests catches a private key and certificate that do not belong
        // together, at start-up and not at the first connection.
        if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate(context, certificate) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1 ||
            SSL_CTX_check_private_key(context) != 1) {
            dprintfx(D_ALWAYS, "%s: The TLS context cannot be made from %s: %s.\n", label, directory.c_str(),
                     tlsError().c_str());
            rc = -1;
            break;
        }
        // An empty list keeps the library's default. The call governs TLS 1.2 suites; those of TLS
        // 1.3 are set by another function and stay as they are.
        if (cipher_list != nullptr && *cipher_list != '\0' && SSL_CTX_set_cipher_list(context, cipher_list) != 1) {
            dprintfx(D_ALWAYS, "%s: The TLS library refuses the cipher list \"%s\": %s.\n", label, cipher_list,
                     tlsError().c_str());
            rc = -1;
            break;
        }
        // Without SSL_VERIFY_PEER the server would not ask for a certificate at all, and session
        // would have no key to compare. The callback keeps the library from judging the chain.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyCertificate);
        // Every connection shows its certificate afresh: no resumed sessions.
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    }
    // TLS 1.3 servers send tickets after the handshake even with SSL_OP_NO_TICKET, in a stateful
    // form, so their number is set to 0 as well.
    if (rc == 0) SSL_CTX_set_num_tickets(contexts[0], 0);
    // The contexts hold references of their own, so these are dropped whether the loop succeeded
    // or not.
    EVP_PKEY_free(key);
    X509_free(certificate);
    if (rc != 0) {
        SSL_CTX_free(contexts[0]);
        SSL_CTX_free(contexts[1]);
        return rc;
    }
    server_context = contexts[0];
    client_context = contexts[1];
    dprintfx(D_MULTICLUSTER, "%s: The TLS contexts are made from %s.\n", label, directory.c_str());
    return 0;
}

// Builds the new set aside and swaps it in whole. Only an unreadable directory gives -1 and keeps
// the old keys; a bad or unknown file is logged and skipped, and a cluster whose file has gone
// loses its key.
int SslSecurity::readKeys(const std::vector<std::string>& clusters) {
    const char* label = "int SslSecurity::readKeys()";
    std::string folder = directory + "/" + AUTHORIZED_KEYS;
    // With an empty directory the path would be "/authorized_keys" at the root, so it is not
    // opened.
    DIR* dir = directory.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr) {
        dprintfx(D_ALWAYS, "%s: The authorized keys in %s cannot be read (%s); the keys in force are kept.\n",
                 label, folder.c_str(), directory.empty() ? "SSL_KEY_DIRECTORY is not set" : strerror(errno));
        return -1;
    }
    std::map<std::string, EVP_PKEY*> loaded;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        const std::string suffix = ".pem";
        // Leaves out hidden entries, "." and "..", and names without the suffix. "bench.pem" has 9
        // characters, and cutting 4 leaves the cluster name "bench".
        if (name[0] == '.' || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string cluster = name.substr(0, name.size() - suffix.size());
        if (std::find(clusters.begin(), clusters.end(), cluster) == clusters.end()) {
            dprintfx(D_ALWAYS, "%s: %s/%s names no configured remote cluster; it is skipped.\n", label,
                     folder.c_str(), name.c_str());
            continue;
        }
        std::string bytes, why;
        EVP_PKEY* key = readKeyFile(folder + "/" + name, false, bytes, why) ? publicKeyOf(bytes) : nullptr;
        if (key == nullptr) {
            // An empty `why` here means that the file could be read but held no usable key.
            if (why.empty()) why = folder + "/" + name + " holds no PEM public key or certificate";
            dprintfx(D_ALWAYS, "%s: %s; cluster %s has no authorized key.\n", label, why.c_str(), cluster.c_str());
            continue;
        }
        // Names in a directory are unique, so no key loaded earlier is overwritten and lost.
        loaded[cluster] = key;
    }
    closedir(dir);
    std::string names;
    // Gathered before the swap, after which `loaded` holds the previous keys.
    for (auto& entry : loaded) names += " " + entry.first;
    {
        // The lock covers the swap alone, so connections being checked do not wait for the files
        // to be read.
        MutexLock hold(keys_lock);
        keys.swap(loaded);
    }
    // These are now the old keys. They can be freed without the lock because isAuthorized uses a
    // key only while holding it, and no pointer from the map is handed out.
    for (auto& entry : loaded) EVP_PKEY_free(entry.second);
    dprintfx(D_MULTICLUSTER, "%s: Authorized keys in force for:%s.\n", label,
             names.empty() ? " no cluster" : names.c_str());
    return 0;
}

// Returns a copy of the names, which may be out of date as soon as readKeys runs again.
std::vector<std::string> SslSecurity::trustedClusters() {
    MutexLock hold(keys_lock);
    std::vector<std::string> names;
    for (auto& entry : keys) names.push_back(entry.first);
    return names;
}

bool SslSecurity::isAuthorized(const std::string& cluster, EVP_PKEY* key) {
    MutexLock hold(keys_lock);
    auto found = keys.find(cluster);
    // A cluster without a key is refused. EVP_PKEY_eq has other results than 0 and 1, such as a
    // negative one for different key types, so only 1 counts as equal.
    return found != keys.end() && EVP_PKEY_eq(found->second, key) == 1;
}

// Gives a session whose peer holds the authorized key of `cluster`, or null with `why` set. The
// caller deletes the session; the socket keeps its descriptor in both cases.
SslFileDesc* SslSecurity::session(QvSocket& socket, SSL_CTX* context, bool server, const std::string& cluster,
                                  int seconds, std::string& why) {
    SSL* ssl = context ? SSL_new(context) : nullptr;
    if (ssl == nullptr) {
        why = "no TLS session could be made: " + tlsError();
        return nullptr;
    }
    // From here the new object owns `ssl`, so deleting it is the whole clean-up on the paths
    // below.
    SslFileDesc* tls = new SslFileDesc(socket.descriptor(), ssl);
    // Set before the handshake so that a silent peer cannot hold it up without limit.
    tls->limitTo(seconds);
    if (tls->handshake(server, why) != 0) {
        delete tls;
        return nullptr;
    }
    EVP_PKEY* key = tls->peerKey();
    // The handshake has proved that the peer holds the private key of its certificate; this
    // decides whether that key is the right one. A valid key of another cluster is refused too.
    bool authorized = key != nullptr && isAuthorized(cluster, key);
    EVP_PKEY_free(key);
    if (!authorized) {
        why = "the key of " + peerAddressOf(socket) + " is not the authorized key of cluster " + cluster;
        delete tls;
        return nullptr;
    }
    // Set only after the key has matched, so the mark is not seen on a session that was refused.
    tls->peerVerified(true);
    return tls;
}

// The expected cluster comes from the machine's name, not from anything the peer says. Without a
// machine, or with one in no cluster, the connection is refused before any handshake. The result
// is the caller's to delete, or null.
SslFileDesc* SslSecurity::acceptPeer(QvSocket& socket, Machine* machine, const struct sockaddr* peer,
                                     int seconds) {
    std::string cluster = machine ? SecurityMachinePolicy::clusterOf(machine->getName()).c_str() : "";
    std::string why;
    SslFileDesc* tls = nullptr;
    if (cluster.empty()) why = "that address is no host of a configured remote cluster";
    else tls = session(socket, server_context, true, cluster, seconds, why);
    if (tls == nullptr) {
        string text;
        text.sprintf("%s: TLS connection from %s refused: %s", __PRETTY_FUNCTION__,
                     peer ? QvSocket::addressText(peer).c_str() : "?", why.c_str());
        RefusalLog::note(peer, text.c_str());
    }
    return tls;
}

// Here the caller names the cluster it means to reach, and a peer with any other key is refused.
// The result is owned as in acceptPeer.
SslFileDesc* SslSecurity::connectPeer(QvSocket& socket, const std::string& cluster, int seconds) {
    std::string why;
    SslFileDesc* tls = session(socket, client_context, false, cluster, seconds, why);
    if (tls == nullptr) {
        struct sockaddr_storage peer;
        socklen_t length = sizeof(peer);
        // The address is needed only for the refusal record. When the connection has already gone,
        // null is passed in its place.
        bool known = getpeername(socket.descriptor(), reinterpret_cast<struct sockaddr*>(&peer), &length) == 0;
        string text;
        text.sprintf("%s: TLS connection to cluster %s refused: %s", __PRETTY_FUNCTION__, cluster.c_str(),
                     why.c_str());
        RefusalLog::note(known ? reinterpret_cast<struct sockaddr*>(&peer) : nullptr, text.c_str());
    }
    return tls;
}

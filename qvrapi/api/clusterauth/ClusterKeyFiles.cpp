/*
 * Creates an RSA key pair with a self-signed certificate and stores them as three PEM files in a
 * folder. makeClusterKeys prepares the folders, builds all the PEM texts in memory and only then
 * hands them to replaceFile. That function writes a new file beside the target and renames it into
 * place, so a reader of the path finds the old content or the new, not a part. Failures travel
 * back as false or a null certificate, with the reason in `why`.
 */
#include "ClusterKeyFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace clusterkeys {

namespace {

// The free function is a template argument, so the deleter holds no state and the OpenSSL objects
// are released on every return path.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Memory = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

std::string systemError(const char* what, const std::string& path) {
    return std::string(what) + " " + path + " failed: " + strerror(errno);
}

std::string tlsError(const char* what) {
    // Takes the oldest queued error; the rest of the queue is cleared below so that a later
    // failure does not report a stale reason.
    unsigned long code = ERR_get_error();
    char text[256] = "no reason given";
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

// What a writer put in a memory BIO.
std::string bytesOf(BIO* bio) {
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied before the BIO is freed.
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, (size_t)length) : std::string();
}

// A folder made `mode` when missing; one that is there is kept as it is.
bool folder(const std::string& path, mode_t mode, std::string& why) {
    struct stat st;
    // lstat does not follow links, so a symbolic link is refused even if it leads to a folder.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        why = path + " is not a folder";
        return false;
    }
    if (errno != ENOENT) {
        why = systemError("lstat of", path);
        return false;
    }
    // The mode is set apart from mkdir so that the file creation mask,
    // which other threads share, is neither consulted nor changed.
    if (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), mode) != 0) {
        why = systemError("making the folder", path);
        return false;
    }
    return true;
}

// `object` reaches the writer as void*, so it must be of the type that writer casts to: EVP_PKEY
// for the two key writers, X509 for the certificate writer.
bool pemOf(const char* what, std::string& out, std::string& why, int (*write)(BIO*, void*), void* object) {
    Memory bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get(), object) != 1) {
        why = tlsError(what);
        return false;
    }
    out = bytesOf(bio.get());
    return true;
}

int writePrivateKey(BIO* bio, void* key) {
    return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}
int writePublicKey(BIO* bio, void* key) { return PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key)); }
int writeCertificate(BIO* bio, void* certificate) { return PEM_write_bio_X509(bio, static_cast<X509*>(certificate)); }

bool nameEntry(X509_NAME* name, const char* field, const std::string& value) {
    // An empty value counts as done and adds no entry, so an empty cluster name gives a subject
    // without O.
    return value.empty() ||
           X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
}

// The subject is filled before it is copied as the issuer, which makes the two equal, and signing
// comes last because the signature covers the fields set before it. Version 2 is the encoded value
// for X.509 v3.
Certificate selfSigned(EVP_PKEY* key, const std::string& machine, const std::string& cluster, std::string& why) {
    Certificate certificate(X509_new());
    unsigned char serial[16];
    bool ok = certificate && RAND_bytes(serial, sizeof(serial)) == 1;
    if (ok) {
        serial[0] &= 0x7f;  // a positive serial number
        BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
        ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr;
        // The number was copied into the certificate, so it is freed on success and failure alike;
        // BN_free accepts null.
        BN_free(number);
    }
    X509_NAME* name = ok ? X509_get_subject_name(certificate.get()) : nullptr;
    ok = ok && X509_set_version(certificate.get(), 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
         X509_time_adj_ex(X509_getm_notAfter(certificate.get()), CERTIFICATE_DAYS, 0, nullptr) != nullptr &&
         nameEntry(name, "O", cluster) && nameEntry(name, "CN", machine) &&
         X509_set_issuer_name(certificate.get(), name) == 1 && X509_set_pubkey(certificate.get(), key) == 1 &&
         X509_sign(certificate.get(), key, EVP_sha256()) > 0;
    if (!ok) {
        why = tlsError("making the certificate");
        certificate.reset();
    }
    return certificate;
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& bytes, int mode, std::string& why) {
    std::string fresh;
    int fd = -1;
    // A fresh name beside the file: the rename stays in one file system.
    for (int round = 0; round < 16 && fd < 0; round++) {
        unsigned char random[8];
        if (RAND_bytes(random, sizeof(random)) != 1) {
            why = tlsError("drawing a file name");
            return false;
        }
        // Eight random bytes give 16 hex digits plus the final null, 17 characters. Each snprintf
        // writes two digits and a null that the next one overwrites.
        char suffix[2 * sizeof(random) + 1];
        for (size_t i = 0; i < sizeof(random); i++) snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        fresh = path + ".new." + suffix;
        // O_EXCL makes open fail rather than reuse an existing file, and 0600 keeps the file to
        // its owner until fchmod sets the wanted mode.
        fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            why = systemError("creating", fresh);
            return false;
        }
    }
    if (fd < 0) {
        why = "no fresh name beside " + path + " could be made";
        return false;
    }
    bool ok = fchmod(fd, (mode_t)mode) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        // write may take only a part: of 10 bytes it may accept 4, and the next round then offers
        // the other 6. An interrupted call is repeated with nothing counted.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += (size_t)n;
    }
    // The content is flushed before the rename, so that the final name is not given to data still
    // waiting to reach the disk.
    ok = ok && fsync(fd) == 0;
    if (!ok) why = systemError("writing", fresh);
    // The descriptor is closed in any case, but a close error is reported only if nothing failed
    // earlier, which keeps the first reason in `why`.
    if (close(fd) != 0 && ok) {
        ok = false;
        why = systemError("closing", fresh);
    }
    if (ok && rename(fresh.c_str(), path.c_str()) != 0) {
        ok = false;
        why = systemError("renaming the new file over", path);
    }
    if (!ok) unlink(fresh.c_str());
    return ok;
}

bool makeClusterKeys(const std::string& directory, const std::string& machine, const std::string& cluster,
                     std::string& why) {
    if (!folder(directory, 0700, why) || !folder(directory + "/" + AUTHORIZED_KEYS_FOLDER, 0700, why)) return false;
    Key key(EVP_RSA_gen(KEY_BITS));
    if (!key) {
        why = tlsError("making the RSA key");
        return false;
    }
    Certificate certificate = selfSigned(key.get(), machine, cluster, why);
    if (!certificate) return false;
    std::string private_pem, public_pem, certificate_pem;
    if (!pemOf("writing the private key", private_pem, why, writePrivateKey, key.get()) ||
        !pemOf("writing the public key", public_pem, why, writePublicKey, key.get()) ||
        !pemOf("writing the certificate", certificate_pem, why, writeCertificate, certificate.get()))
        return false;
    // The files are replaced one by one in this order, and the first failure stops the chain.
    bool ok = replaceFile(directory + "/" + PRIVATE_KEY_FILE, private_pem, 0600, why) &&
              replaceFile(directory + "/" + PUBLIC_KEY_FILE, public_pem, 0644, why) &&
              replaceFile(directory + "/" + CERTIFICATE_FILE, certificate_pem, 0644, why);
    // Runs whether or not the files were written. Unlike a plain memset of a string about to be
    // destroyed, OPENSSL_cleanse is not optimized away.
    OPENSSL_cleanse(&private_pem[0], private_pem.size());
    return ok;
}

}  // namespace clusterkeys

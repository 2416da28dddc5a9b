// The cluster's key material in one folder: "private.pem" (an RSA key of
// 3072 bits, 0600), "public.pem" (its public key, 0644), "certificate.pem"
// (self-signed, 0644) and the folder "authorized_keys" (0700, kept as it
// is). The caller may be root and the folder shared with administrators,
// so no file is ever written through a link planted at its name: each is
// written to a fresh file beside it, then renamed over it.
#ifndef QV_QVRAPI_API_CLUSTERAUTH_CLUSTER_KEY_FILES_H
#define QV_QVRAPI_API_CLUSTERAUTH_CLUSTER_KEY_FILES_H

#include <string>

namespace clusterkeys {

const char* const PRIVATE_KEY_FILE = "private.pem";
const char* const PUBLIC_KEY_FILE = "public.pem";
const char* const CERTIFICATE_FILE = "certificate.pem";
const char* const AUTHORIZED_KEYS_FOLDER = "authorized_keys";
const int KEY_BITS = 3072;
const int CERTIFICATE_DAYS = 3653;  // ten years, leap days included

// Makes (or remakes) the material in `directory`, creating it 0700 when it
// is missing; the certificate names `machine` in `cluster`. False with the
// reason in `why`; files made before the failure stay.
bool makeClusterKeys(const std::string& directory, const std::string& machine, const std::string& cluster,
                     std::string& why);

// Writes `bytes` to a new file beside `path` (O_EXCL, O_NOFOLLOW) with
// `mode`, syncs it and renames it over `path`: whatever was at the path,
// a symbolic link included, is replaced, never followed. False with the
// reason in `why`.
bool replaceFile(const std::string& path, const std::string& bytes, int mode, std::string& why);

}  // namespace clusterkeys

#endif

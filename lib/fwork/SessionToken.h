// The session key token a daemon's later connections carry in place of a
// munged credential (docs/authentication.md, "Session keys between
// daemons"): key id, the uid it acts for, the sender's wall clock, a nonce
// and an HMAC-SHA256 under the key over the connection's binding. Text in
// and out, no state; any thread.
#ifndef QV_FWORK_SESSION_TOKEN_H
#define QV_FWORK_SESSION_TOKEN_H

#include <sys/types.h>

#include <string>
#include <vector>

struct SessionToken {
    enum { ID_BYTES = 16, KEY_BYTES = 32, NONCE_BYTES = 16 };

    std::string id;     // ID_BYTES as hex
    uid_t uid = 0;
    long long time = 0;  // seconds since the epoch
    std::string nonce;   // NONCE_BYTES as hex
    std::string mac;     // 64 hex

    // "QVSKEY1 id=<id> uid=<uid> time=<time> nonce=<nonce> mac=<mac>".
    std::string text() const;
    // False for anything but that exact form.
    static bool parse(const std::string& text, SessionToken& token);
    // Whether a header's credential field holds a token (not a credential).
    static bool isToken(const std::vector<unsigned char>& credential);

    // What the MAC covers: "QVSKEY1 route=<8 hex> from=<from> to=<to>
    // nonce=<nonce> id=<id> uid=<uid> time=<time>", with the addresses as
    // the sender sees them.
    std::string macInput(int route, const std::string& from, const std::string& to) const;
    // Sets `mac` for `key` (raw bytes) over macInput.
    void sign(const std::string& key, int route, const std::string& from, const std::string& to);
    // Whether `mac` is that of `key` over macInput (compared in constant time).
    bool signedBy(const std::string& key, int route, const std::string& from,
                  const std::string& to) const;

    // `bytes` random bytes of the kernel's generator, raw or as lower-case hex.
    static std::string randomBytes(size_t bytes);
    static std::string randomHex(size_t bytes);
    static std::string hex(const std::string& raw);
    // Raw bytes of `text` (lower-case hex of `bytes` bytes); false otherwise.
    static bool unhex(const std::string& text, size_t bytes, std::string& raw);
};

#endif

/*
 * Turns a session key token into one line of text and back, and binds it by HMAC-SHA256 to a route
 * word and two addresses. A sender fills in id, uid, time and nonce, calls sign and sends text().
 * A receiver can tell the kind of credential with isToken, takes it apart with parse and then
 * calls signedBy with the key and the route and addresses it sees itself. Both sides build the
 * signed bytes in macInput, so a change there makes them refuse each other's tokens. The random
 * and hex helpers at the end supply raw bytes and their text form.
 */
#include "fwork/SessionToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The blank belongs to the prefix: sizeof(PREFIX) - 1 is 8, which is also where the first field
// starts in parse.
const char PREFIX[] = "QVSKEY1 ";

bool isLowerHex(const std::string& text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A decimal of 1 to 19 digits, no sign, no leading zero but "0".
bool decimal(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    // The result is built in place, so after a false return `value` may hold part of a number.
    // "1000" goes through 1, 10, 100 and 1000.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Takes "<name>=<value>" up to the next blank (or the end when `last`).
bool field(const std::string& text, size_t& at, const char* name, bool last, std::string& value) {
    size_t n = strlen(name);
    // The length test comes first: it keeps compare within the text and makes sure that text[at +
    // n] exists.
    if (at + n >= text.size() || text.compare(at, n, name) != 0 || text[at + n] != '=')
        return false;
    size_t start = at + n + 1;
    size_t end = text.find(' ', start);
    // A middle field must end at a blank and the last one must not, so a cut text and a trailing
    // blank both fail here. An empty value passes and is left to the caller's own checks.
    if (last != (end == std::string::npos)) return false;
    value = text.substr(start, last ? std::string::npos : end - start);
    // Steps over exactly one blank. With "id" at 8 and 32 digits of value, start is 11, end is 43
    // and the next name must begin at 44; a second blank there fails the name match.
    at = last ? text.size() : end + 1;
    return true;
}
}  // namespace

std::string SessionToken::text() const {
    // parse reads the fields in exactly this order with single blanks, and takes `mac` as the last
    // one. The two must change together.
    return std::string(PREFIX) + "id=" + id + " uid=" + std::to_string(uid) +
           " time=" + std::to_string(time) + " nonce=" + nonce + " mac=" + mac;
}

bool SessionToken::parse(const std::string& text, SessionToken& token) {
    if (text.compare(0, sizeof(PREFIX) - 1, PREFIX) != 0) return false;
    size_t at = sizeof(PREFIX) - 1;
    std::string uid, time;
    SessionToken t;
    if (!field(text, at, "id", false, t.id) || !field(text, at, "uid", false, uid) ||
        !field(text, at, "time", false, time) || !field(text, at, "nonce", false, t.nonce) ||
        !field(text, at, "mac", true, t.mac))
        return false;
    long long u = 0;
    // The form is checked only after all fields are cut out. The largest uid let through is
    // 4294967294, since 4294967295 is (uid_t)-1, the "no user" value; the cast below therefore
    // loses nothing.
    if (!isLowerHex(t.id, 2 * ID_BYTES) || !isLowerHex(t.nonce, 2 * NONCE_BYTES) ||
        !isLowerHex(t.mac, 64) || !decimal(uid, u) || u > 0xfffffffeLL || !decimal(time, t.time))
        return false;
    t.uid = (uid_t)u;
    // The caller's token is written only here, so a refused text leaves it as it was.
    token = t;
    return true;
}

// Looks at the first 8 bytes only, to tell this kind of credential from others; parse must still
// accept the rest.
bool SessionToken::isToken(const std::vector<unsigned char>& credential) {
    return credential.size() >= sizeof(PREFIX) - 1 &&
           memcmp(credential.data(), PREFIX, sizeof(PREFIX) - 1) == 0;
}

std::string SessionToken::macInput(int route, const std::string& from,
                                   const std::string& to) const {
    char word[16];
    // The route is always eight hex digits: 0x23000022 is signed as "23000022", which fits the
    // buffer with its final NUL.
    snprintf(word, sizeof(word), "%08x", (unsigned)route);
    return std::string(PREFIX) + "route=" + word + " from=" + from + " to=" + to +
           " nonce=" + nonce + " id=" + id + " uid=" + std::to_string(uid) +
           " time=" + std::to_string(time);
}

namespace {
// Gives 32 raw bytes, or an empty string when the library fails. signedBy relies on that by
// checking the size before it compares.
std::string hmac(const std::string& key, const std::string& input) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), (int)key.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length))
        return "";
    return std::string(reinterpret_cast<char*>(out), length);
}
}  // namespace

void SessionToken::sign(const std::string& key, int route, const std::string& from,
                        const std::string& to) {
    // Must come after the other fields are set, because they are part of the signed bytes. If the
    // HMAC fails, `mac` ends up empty and parse refuses the resulting text.
    mac = hex(hmac(key, macInput(route, from, to)));
}

bool SessionToken::signedBy(const std::string& key, int route, const std::string& from,
                            const std::string& to) const {
    std::string expected = hmac(key, macInput(route, from, to));
    std::string given;
    // Both sides must be exactly 32 bytes before the comparison below, which reads that many from
    // each.
    if (expected.size() != 32 || !unhex(mac, 32, given)) return false;
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp, so
    // timing does not tell how much of a MAC was right.
    return CRYPTO_memcmp(expected.data(), given.data(), 32) == 0;
}

std::string SessionToken::randomBytes(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        // getrandom may be interrupted or give fewer bytes than asked, so each call fills on from
        // `got`. A request for 0 bytes returns an empty string without a call.
        ssize_t n = getrandom(&raw[got], bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // The kernel's generator does not fail once it is seeded: a key
        // without its randomness is never made.
        if (n <= 0) abort();
        got += n;
    }
    return raw;
}

std::string SessionToken::randomHex(size_t bytes) { return hex(randomBytes(bytes)); }

std::string SessionToken::hex(const std::string& raw) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * raw.size());
    // The unsigned type matters: a negative char shifted right would index before `digits`. The
    // byte 0xa7 gives 'a' and then '7'.
    for (unsigned char c : raw) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

bool SessionToken::unhex(const std::string& text, size_t bytes, std::string& raw) {
    if (!isLowerHex(text, 2 * bytes)) return false;
    raw.assign(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) {
        // Telling digits from letters by one comparison works only because isLowerHex has passed
        // the text. For "a7" the halves are 10 and 7, and 10 << 4 | 7 is 0xa7. When the text is
        // refused, `raw` is not touched.
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        raw[i] = (char)(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    }
    return true;
}

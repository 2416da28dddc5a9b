// What the fake peer writes and reads: a transaction body built item by item
// (coded as the framework codes them), a reader for the 32-bit words of a
// received record, and the journal entry of one received transaction. Plain
// values, copied freely.
#ifndef QV_TESTS_HARNESS_FAKE_RECORD_H
#define QV_TESTS_HARNESS_FAKE_RECORD_H

#include <cstddef>
#include <string>
#include <vector>

#include "fwork/NetRecordStream.h"
#include "fwork/RouteDaemon.h"

class Context;
class Element;
class QvStream;

namespace qvharness {

// The items of a body or reply, in order: Body().i32(5).str("text").
class Body {
public:
    Body& i32(int value);
    Body& u32(unsigned value);
    Body& hyper(long long value);
    Body& str(const std::string& value);
    Body& opaque(const std::vector<unsigned char>& value);
    // An object of the object model as the library codes it for a peer of
    // `version` under `route_word` (the codings depend on both): its type
    // tag and entries. A coding that fails adds nothing and makes encode()
    // fail.
    Body& object(Element& element, int version, int route_word);
    // An object in its compact coding (routeFastPath) for a peer of
    // `version`: its fields alone, no type tag. A coding that fails adds
    // nothing and makes encode() fail.
    Body& compact(Context& object, int version);
    // A file's contents as NetFile sends them: the byte count (hyper), the
    // bytes in pieces of at most 64 KiB (each counted and padded), then 0.
    Body& netFile(const std::string& contents);
    bool empty() const { return items.empty(); }
    // Codes the items on `stream` (switched to encoding); the record is not
    // ended. True when every item was written.
    bool encode(QvStream& stream) const;

private:
    struct Item {
        enum Kind { INT, UNSIGNED, HYPER, STRING, OPAQUE, WORDS } kind;
        long long number;
        std::string bytes;
        std::vector<unsigned> words;  // WORDS; empty: the coding failed
    };
    std::vector<Item> items;
};

// The header the fake peer puts before a body. The route word is
// origin << 28 | destination << 24 | code unless `route_word` is given.
struct Header {
    int origin = QV_XactSchedd;
    int destination = QV_XactCM;
    int version = QV_PROTOCOL_VERSION;
    std::string sender;  // empty: the fake peer's own host name
    // The credential of the connection's first record. AS_FRAMEWORK: what the
    // framework's queue attaches (a credential of the test's uid binding the
    // route word, both addresses and a nonce; nothing on later records or
    // with credentials off); NONE: no credential; BAD: the framework's one
    // with a byte changed; GIVEN: `credential` as it is; SESSION_REGISTER: a
    // credential that registers `session`'s key, as a daemon's first
    // connection does; SESSION_TOKEN: a session key token of `session`, each
    // field as given (a daemon's later connections).
    enum CredentialMode { AS_FRAMEWORK, NONE, BAD, GIVEN, SESSION_REGISTER, SESSION_TOKEN };
    CredentialMode credential_mode = AS_FRAMEWORK;
    std::vector<unsigned char> credential;  // GIVEN only
    struct Session {
        std::string id;   // hex, SessionToken::ID_BYTES
        std::string key;  // raw, SessionToken::KEY_BYTES
        long long uid = -1;  // the uid the token names; -1: the test's
        int ttl = 0;         // of the registration, seconds; 0: the framework's
        long long time_offset = 0;  // the token's time: now plus this
        std::string nonce;          // empty: a fresh one
        std::string sign_key;       // the MAC's key; empty: `key`
        std::string mac_from, mac_to;  // the MAC's addresses; empty: the connection's
        // A fresh random id and key.
        static Session fresh();
    } session;
    long long route_word = -1;  // 0 - 0xFFFFFFFF: sent as it is
};

// Reads XDR items off the words of a record, front to back; every call
// fails (false) once the words run out.
class WordReader {
public:
    explicit WordReader(const std::vector<unsigned>& record) : words(record) {}
    bool i32(int& value);
    bool u32(unsigned& value);
    bool hyper(long long& value);
    bool str(std::string& value);
    bool atEnd() const { return next >= words.size(); }

private:
    const std::vector<unsigned>& words;
    size_t next = 0;
};

// One record the listening fake peer read at the start of a transaction.
struct Received {
    int connection = 0;      // the accepted connection it came on: 0, 1, ...
    std::string from;        // the block's host name of the source address, else the address
    bool malformed = false;  // a header the framework would refuse (then nothing else is set)
    unsigned route_word = 0;
    int code = 0;
    int origin = 0;
    int destination = 0;
    int version = 0;
    std::string sender;           // the host name the header carries
    size_t credential_bytes = 0;
    bool session_token = false;   // the credential field holds a session key token
    std::string user;             // the connection's verified user, with verifyCredentials; "" otherwise
    std::vector<unsigned> body;   // the rest of the record, as 32-bit words
    bool body_cut = false;        // the body was longer than the journal keeps

    bool endOfTransmission() const { return !malformed && code == 0; }
    // Body word `i` as an int; `otherwise` when the body is shorter.
    int bodyInt(size_t i, int otherwise = -1) const {
        return i < body.size() ? (int)body[i] : otherwise;
    }
};

}  // namespace qvharness

#endif

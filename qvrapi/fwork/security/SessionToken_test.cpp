// Session key tokens as text: what the sender writes parses back and its
// MAC checks against the same key, route word and addresses only; every
// other text is refused before any key is looked up.
#include <gtest/gtest.h>

#include "fwork/SessionToken.h"

namespace {

// A fixed token for both tests. sign runs last because it covers the fields set above it; changing
// one afterwards makes the MAC stale, which the first test uses for the uid.
SessionToken sample() {
    SessionToken t;
    t.id = std::string(32, 'a');
    t.uid = 1000;
    t.time = 1766800000;
    t.nonce = std::string(32, '0');
    t.sign(std::string(32, 'k'), 0x23000022, "127.0.0.1:4000", "127.0.0.2:9616");
    return t;
}

TEST(SessionToken, WrittenTokenParsesAndItsMacBindsKeyRouteAndAddresses) {
    SessionToken t = sample(), back;
    ASSERT_TRUE(SessionToken::parse(t.text(), back));
    // text() writes out all the fields, so equal texts mean that none was lost or altered in
    // parsing.
    EXPECT_EQ(t.text(), back.text());
    std::string key(32, 'k');
    EXPECT_TRUE(back.signedBy(key, 0x23000022, "127.0.0.1:4000", "127.0.0.2:9616"));
    // From here on each check alters a single input and keeps the others right, so a failure
    // points at the one that is not covered by the MAC.
    EXPECT_FALSE(back.signedBy(std::string(32, 'K'), 0x23000022, "127.0.0.1:4000", "127.0.0.2:9616"));
    EXPECT_FALSE(back.signedBy(key, 0x23000023, "127.0.0.1:4000", "127.0.0.2:9616"));
    EXPECT_FALSE(back.signedBy(key, 0x23000022, "127.0.0.1:4001", "127.0.0.2:9616"));
    EXPECT_FALSE(back.signedBy(key, 0x23000022, "127.0.0.1:4000", "127.0.0.3:9616"));
    back.uid = 1001;  // the uid is covered too
    EXPECT_FALSE(back.signedBy(key, 0x23000022, "127.0.0.1:4000", "127.0.0.2:9616"));
}

TEST(SessionToken, OnlyTheExactFormParses) {
    std::string good = sample().text();
    // `from` must occur in the good text: otherwise find gives npos and replace throws, so a
    // misspelt case cannot pass unnoticed.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Each case spoils one thing. 4294967295 is one above the largest uid allowed, the time of
    // twenty digits is one digit too long, and the doubled blank leaves parse looking for "nonce"
    // at a blank.
    const std::string cases[] = {
        "",
        "QVSKEY1 ",
        good.substr(0, good.size() - 1),                    // short MAC
        good + " ",                                         // trailing blank
        good + "0",                                         // long MAC
        replaced("QVSKEY1", "QVSKEY2"),
        replaced("id=" + std::string(32, 'a'), "id=" + std::string(32, 'A')),  // upper case
        replaced("id=" + std::string(32, 'a'), "id=" + std::string(31, 'a')),
        replaced("uid=1000", "uid=-1"),
        replaced("uid=1000", "uid=01000"),
        replaced("uid=1000", "uid=4294967295"),
        replaced("time=1766800000", "time=99999999999999999999"),
        replaced("time=1766800000", "time="),
        replaced(" nonce=", "  nonce="),
        replaced("nonce=", "nonce:"),
        replaced(" uid=1000 time=1766800000", " time=1766800000 uid=1000"),  // order
    };
    for (const std::string& text : cases) {
        SessionToken t;
        EXPECT_FALSE(SessionToken::parse(text, t)) << text;
    }
    EXPECT_TRUE(SessionToken::isToken(std::vector<unsigned char>(good.begin(), good.end())));
    // Another kind of credential, which isToken must tell apart by its first bytes alone.
    std::string munge = "MUNGE:AwQFAAA=";
    EXPECT_FALSE(SessionToken::isToken(std::vector<unsigned char>(munge.begin(), munge.end())));
}

}  // namespace

// The host map: the file format as a table of good and bad texts, lookups by
// source address (IPv4, IPv6, IPv4 mapped into IPv6) and loading a file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/TransactionScopes.h"
#include "fwork/HostMap.h"

namespace {

// Takes a port so that tests can show lookups ignore it. The text is not checked: a bad one leaves
// the address zero.
struct sockaddr_storage ipv4(const char* text, int port = 0) {
    struct sockaddr_storage s;
    memset(&s, 0, sizeof(s));
    struct sockaddr_in* a = reinterpret_cast<struct sockaddr_in*>(&s);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, text, &a->sin_addr);
    return s;
}

struct sockaddr_storage ipv6(const char* text, int port = 0) {
    struct sockaddr_storage s;
    memset(&s, 0, sizeof(s));
    struct sockaddr_in6* a = reinterpret_cast<struct sockaddr_in6*>(&s);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, text, &a->sin6_addr);
    return s;
}

std::string nameOf(const HostMap& map, const struct sockaddr_storage& s) {
    // hostName refuses a length too short for the family, so the real structure size is passed,
    // not that of the storage.
    socklen_t length = s.ss_family == AF_INET ? sizeof(struct sockaddr_in)
                                              : sizeof(struct sockaddr_in6);
    string name;
    // "-" stands for an address without an entry, which keeps the expectations plain string
    // comparisons.
    if (!map.hostName(reinterpret_cast<const struct sockaddr*>(&s), length, name)) return "-";
    return name.c_str();
}

TEST(HostMapTest, ReadsPairsCommentsAndBlankLines) {
    HostMap map;
    string errors;
    const char* text =
        "# the test cluster\n"
        "127.0.10.1   cm.test   # the central manager\n"
        "\n"
        "\t127.0.10.2\tnode_2.test\r\n"
        "127.0.10.3 cm.test\n"
        "::1 six.test\n"
        "127.0.10.1 cm.test\n"  // the same pair again changes nothing
        "   # indented comment";
    ASSERT_EQ(0, map.parse(text, "hosts", &errors)) << errors.c_str();
    EXPECT_STREQ("", errors.c_str());
    // The text has five pairs. The last repeats the first, so four are stored.
    EXPECT_EQ(4, map.size());
    EXPECT_EQ("cm.test", nameOf(map, ipv4("127.0.10.1", 9605)));  // the port is ignored
    EXPECT_EQ("node_2.test", nameOf(map, ipv4("127.0.10.2")));
    // The file gives this address as plain IPv4. The lookup uses the mapped form, as a dual-stack
    // socket reports an IPv4 peer.
    EXPECT_EQ("cm.test", nameOf(map, ipv6("::ffff:127.0.10.3")));
    EXPECT_EQ("six.test", nameOf(map, ipv6("::1")));
    EXPECT_EQ("-", nameOf(map, ipv4("127.0.10.9")));

    std::vector<HostAddress> cm = map.addressesOf("cm.test");
    // The addresses are expected in file order, and the repeated pair must not show up as a third.
    ASSERT_EQ(2u, cm.size());
    EXPECT_STREQ("127.0.10.1", cm[0].text().c_str());
    EXPECT_STREQ("127.0.10.3", cm[1].text().c_str());
    EXPECT_TRUE(map.addressesOf("CM.TEST").empty());  // names compare exactly
    EXPECT_TRUE(map.addressesOf(nullptr).empty());
}

TEST(HostMapTest, APairAddedLaterJoinsTheLoadedOnes) {
    HostMap map;
    ASSERT_EQ(0, map.parse("127.0.10.1 cm.test\n", "hosts"));
    struct Case {
        const char* address;
        const char* name;
        int result;
    } cases[] = {
        {"127.0.10.2", "node.test", 0},
        {"127.0.10.2", "node.test", 0},    // again: still one pair
        {"127.0.10.1", "other.test", -1},  // the address names cm.test
        {"not-an-address", "x.test", -1},
        {"127.0.10.3", "bad name", -1},
        {nullptr, "x.test", -1},
    };
    // The cases share one map and run in order: the second is a repeat only because the first was
    // added.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address ? c.address : "(null)") + " " + c.name);
        EXPECT_EQ(c.result, map.add(c.address, c.name));
    }
    // One loaded pair and one added; the repeat and the four refused calls leave the count alone.
    EXPECT_EQ(2, map.size());
    EXPECT_EQ("cm.test", nameOf(map, ipv4("127.0.10.1")));
    EXPECT_EQ("node.test", nameOf(map, ipv4("127.0.10.2")));
}

// Error texts are compared whole, so wording, line numbers and order are all fixed here. The
// mapped address case shows that duplicates are found after normalizing, while the message quotes
// the address as written. The last case has a good line between two bad ones: both bad lines are
// reported, and the good one is not kept.
TEST(HostMapTest, BadLinesAreReportedAndNothingChanges) {
    struct Case {
        const char* text;
        const char* errors;
    } cases[] = {
        {"127.0.0.1\n", "map, line 1: expected \"address hostname\", found 1 word\n"},
        {"127.0.0.1 a b\n", "map, line 1: expected \"address hostname\", found 3 words\n"},
        {"# ok\nlocalhost a.test\n", "map, line 2: \"localhost\" is not a numeric IPv4 or IPv6 address\n"},
        {"127.0.0.256 a.test\n", "map, line 1: \"127.0.0.256\" is not a numeric IPv4 or IPv6 address\n"},
        {"fe80::1%eth0 a.test\n", "map, line 1: \"fe80::1%eth0\" is not a numeric IPv4 or IPv6 address\n"},
        {"127.0.0.1 bad/name\n", "map, line 1: \"bad/name\" is not a valid host name\n"},
        {"127.0.0.1 a.test\n127.0.0.1 b.test\n",
         "map, line 2: address 127.0.0.1 is already given to a.test on line 1\n"},
        {"127.0.0.1 a.test\n::ffff:127.0.0.1 b.test\n",
         "map, line 2: address ::ffff:127.0.0.1 is already given to a.test on line 1\n"},
        {"x\n127.0.0.2 ok.test\ny y y\n",
         "map, line 1: expected \"address hostname\", found 1 word\n"
         "map, line 3: expected \"address hostname\", found 3 words\n"},
    };
    for (const Case& c : cases) {
        HostMap map;
        // Each case starts from a fresh map with one known pair, so a partly applied parse would
        // show as a changed size or a lost name.
        ASSERT_EQ(0, map.parse("127.0.0.9 kept.test\n", "map"));
        string errors;
        EXPECT_EQ(-1, map.parse(c.text, "map", &errors)) << c.text;
        EXPECT_STREQ(c.errors, errors.c_str()) << c.text;
        // The map in force stays.
        EXPECT_EQ(1, map.size()) << c.text;
        EXPECT_EQ("kept.test", nameOf(map, ipv4("127.0.0.9")));
    }
    // Both sides of the length limit: 255 characters are accepted and 256 refused.
    std::string longest(255, 'a'), tooLong(256, 'a');
    HostMap map;
    EXPECT_EQ(0, map.parse(("127.0.0.1 " + longest).c_str(), "map"));
    EXPECT_EQ(-1, map.parse(("127.0.0.1 " + tooLong).c_str(), "map"));
}

TEST(HostMapTest, ValidHostNames) {
    EXPECT_TRUE(HostMap::validHostName("node-1.cluster_a.example"));
    // The check covers characters and length only, so a numeric address passes as a name.
    EXPECT_TRUE(HostMap::validHostName("127.0.0.1"));
    // The last entry holds bytes above 0x7f, which must be refused without upsetting the character
    // test.
    const char* bad[] = {nullptr, "", "a b", "a\n", "a/b", "a:b", "caf\xc3\xa9"};
    for (const char* name : bad) EXPECT_FALSE(HostMap::validHostName(name)) << (name ? name : "null");
}

TEST(HostMapTest, LoadsAFileAndKeepsTheMapOnFailure) {
    CapturedTransLog log(D_ALWAYS);
    char path[] = "/tmp/qvhostmap.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char good[] = "127.0.20.1 a.test\n";
    // strlen leaves out the terminating null. Writing it too would make load refuse the file as
    // not being text.
    ASSERT_EQ((ssize_t)strlen(good), write(fd, good, strlen(good)));
    close(fd);
    HostMap map;
    EXPECT_EQ(0, map.load(path));
    EXPECT_EQ("a.test", nameOf(map, ipv4("127.0.20.1")));

    FILE* f = fopen(path, "w");
    fputs("127.0.20.1 a.test\nnonsense\n", f);
    fclose(f);
    EXPECT_EQ(-1, map.load(path));
    // This pair is in the bad file too; what shows that the old map was kept is the -1 above and
    // the log line below.
    EXPECT_EQ("a.test", nameOf(map, ipv4("127.0.20.1")));
    // The parser's line must appear once, with the program's name in front and the path as its
    // source.
    EXPECT_EQ(1, log.log().count(std::string("trans_test: ") + path +
                                 ", line 2: expected \"address hostname\", found 1 word\n"));
    EXPECT_EQ(1, log.log().count("was not loaded; the map in force is kept."));
    unlink(path);

    // With the file gone, the same path now exercises the failure to open.
    EXPECT_EQ(-1, map.load(path));
    EXPECT_EQ(1, log.log().count(std::string("Cannot open the host map ") + path));
}

}  // namespace

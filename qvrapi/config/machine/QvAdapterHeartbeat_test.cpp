// The subnet arithmetic of the heartbeat map: an address masked by its
// netmask in its family, and subnets compared in their family only.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/QvAdapterHeartbeat.h"

namespace {

// The buffer fits the longest text of either family, and stays empty if the conversion fails.
std::string text(const unsigned char* subnet, int family) {
    char out[INET6_ADDRSTRLEN] = "";
    inet_ntop(family, subnet, out, sizeof out);
    return out;
}

TEST(AdapterSubnetTest, TheAddressMaskedByItsNetmaskOrAFailureForTextOfAnotherFamily) {
    struct Case {
        const char* address;
        const char* netmask;
        int family;
        int rc;
        const char* subnet;  // when rc is 1
    } cases[] = {
        {"10.1.2.3", "255.255.0.0", AF_INET, 1, "10.1.0.0"},
        {"127.5.6.131", "255.255.255.128", AF_INET, 1, "127.5.6.128"},
        {"10.1.2.3", "0.0.0.0", AF_INET, 1, "0.0.0.0"},
        {"fd00:5::17", "ffff:ffff:ffff:ffff::", AF_INET6, 1, "fd00:5::"},
        {"", "255.255.0.0", AF_INET, -1, nullptr},
        {"10.1.2.3", "", AF_INET, -1, nullptr},
        {"fd00::1", "255.255.0.0", AF_INET, -1, nullptr},
        {"10.1.2.3", "255.255.0.0", AF_INET6, -1, nullptr},
        {"10.1.2.3", "255.255.0.0", AF_UNIX, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.netmask);
        unsigned char subnet[QvAdapterHeartbeat::SUBNET_BYTES];
        // Filled with ones, so a byte that getSubnet failed to write would show in the text.
        memset(subnet, 0xff, sizeof subnet);
        EXPECT_EQ(c.rc, QvAdapterHeartbeat::getSubnet(c.address, c.netmask, subnet, c.family));
        // Failing rows have no subnet text to compare with.
        if (c.rc == 1) {
            EXPECT_EQ(c.subnet, text(subnet, c.family));
        }
    }
}

TEST(AdapterSubnetTest, SubnetsMatchByTheBytesOfTheirFamily) {
    unsigned char a[QvAdapterHeartbeat::SUBNET_BYTES], b[QvAdapterHeartbeat::SUBNET_BYTES],
        c[QvAdapterHeartbeat::SUBNET_BYTES];
    ASSERT_EQ(1, QvAdapterHeartbeat::getSubnet("10.1.2.3", "255.255.0.0", a, AF_INET));
    ASSERT_EQ(1, QvAdapterHeartbeat::getSubnet("10.1.9.9", "255.255.0.0", b, AF_INET));
    ASSERT_EQ(1, QvAdapterHeartbeat::getSubnet("10.2.2.3", "255.255.0.0", c, AF_INET));
    EXPECT_EQ(1, QvAdapterHeartbeat::matchSubnet(a, b, AF_INET));
    EXPECT_EQ(0, QvAdapterHeartbeat::matchSubnet(a, c, AF_INET));
    // The bytes are equal, but a family without a known length never matches.
    EXPECT_EQ(0, QvAdapterHeartbeat::matchSubnet(a, b, AF_UNIX));
    // IPv4 subnets compare their four bytes only.
    b[8] = 1;
    EXPECT_EQ(1, QvAdapterHeartbeat::matchSubnet(a, b, AF_INET));
    // As IPv6 all sixteen bytes count, so the changed byte 8 now tells them apart.
    EXPECT_EQ(0, QvAdapterHeartbeat::matchSubnet(a, b, AF_INET6));
}

}  // namespace

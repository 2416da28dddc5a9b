/*
 * Checks the host's own name, the machine list, admission and the installing of a host map.
 * Configurations come from texts written to a scratch folder and read in full, so the checks cover
 * what a real read produces.
 */
#include "config/HostIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/ConfigFixtures.h"
#include "fwork/HostMap.h"

namespace {

TEST(HostIdentityTest, LocalNameFromTheMasterFileOrTheSystem) {
    MasterConfigData master;
    char system[256] = "";
    // The expected name comes from the same system call, so the test holds on any host.
    ASSERT_EQ(0, gethostname(system, sizeof(system) - 1));
    EXPECT_STREQ(HostIdentity::localHostName(master).c_str(), system);
    master.host_name = "node-2";
    EXPECT_STREQ(HostIdentity::localHostName(master).c_str(), "node-2");
}

TEST(HostIdentityTest, MachineListAndAuthentication) {
    const char* admin =
        "default: type = machine\nnode-b: type = machine\nnode-a: type = machine\n"
        "node-c: type = class\n";
    struct Case {
        const char* config;
        bool authentication;
    };
    // Both rows use the same stanzas, so the list checks must come out alike and only the
    // admission of an unlisted name may differ.
    const Case cases[] = {
        {"ADMIN_FILE = Quivr_admin\n", true},  // on by default
        {"ADMIN_FILE = Quivr_admin\nMACHINE_AUTHENTICATE = false\n", false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ReadResult read = readWritten(dir, c.config, admin);
        ASSERT_NE(read.config, nullptr) << read.errors;
        HostIdentity host(*read.config);
        std::vector<string> list = host.machineList();
        ASSERT_EQ(list.size(), 2u);  // file order, without "default"
        EXPECT_STREQ(list[0].c_str(), "node-b");
        EXPECT_STREQ(list[1].c_str(), "node-a");
        EXPECT_EQ(host.machineAuthentication(), c.authentication);
        EXPECT_TRUE(host.onMachineList("node-a"));
        EXPECT_FALSE(host.onMachineList("NODE-A"));  // byte for byte
        EXPECT_FALSE(host.onMachineList("node-c"));  // a class, not a machine
        EXPECT_FALSE(host.onMachineList("default"));
        EXPECT_TRUE(host.admitted("node-b"));
        // node-z has no stanza, so it is refused in the first row and admitted in the second.
        EXPECT_EQ(host.admitted("node-z"), !c.authentication);
    }
}

TEST(HostIdentityTest, TheHostMapIsTheOneCheckedWhenRead) {
    ScratchDir dir;
    ReadResult read =
        readWritten(dir, "HOST_MAP_FILE = hostmap\n", nullptr, "127.0.0.5 node-5\n::1 node-5\n");
    ASSERT_NE(read.config, nullptr) << read.errors;
    // Changing the file after the read changes nothing of what goes in force.
    dir.write("hostmap", "127.0.0.9 node-9\n");
    // A map of the test's own leaves the process-wide one untouched.
    HostMap map;
    ASSERT_EQ(0, HostIdentity(*read.config).installHostMap(map));
    // Two lines name node-5, one with an IPv4 and one with an IPv6 address, and both are kept.
    EXPECT_EQ(map.addressesOf("node-5").size(), 2u);
    EXPECT_EQ(map.addressesOf("node-9").size(), 0u);

    // Without HOST_MAP_FILE the map in force stays.
    ReadResult none = readWritten(dir, "A = 1\n");
    ASSERT_NE(none.config, nullptr);
    ASSERT_EQ(0, HostIdentity(*none.config).installHostMap(map));
    // Still the two entries of the first map.
    EXPECT_EQ(map.size(), 2);
}

}  // namespace

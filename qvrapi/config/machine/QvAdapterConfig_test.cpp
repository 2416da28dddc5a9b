// The local adapter harvest: from an installed source of fixed interfaces,
// and from the system's own in a network namespace of the test's with two
// interfaces beside the loopback (as root; skipped otherwise).
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "config/QvAdapter.h"
#include "config/QvAdapterConfig.h"
#include "config/QvMachine.h"
#include "fwork/NetProcess.h"
#include "support/PrivateNetwork.h"

namespace {

typedef std::vector<std::vector<std::string>> Harvest;  // name, address, netmask

// Makes the named machine the local one, which is where the harvest looks for the list to fill.
// The cast gives null for a machine of another class, hence the check at the start of each test.
QvMachine* me() {
    QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine("harvesthost"));
    NetProcess::setLocalMachine(m);
    return m;
}

// Copies the texts out under the shared lock, so they can be compared after it is released.
Harvest harvested(QvMachine& m) {
    Harvest out;
    m.shareLockMachine("test");
    for (QvAdapter* a : m.adapters())
        out.push_back({a->adapterName().c_str(), a->interfaceAddress(AfInet).c_str(), a->interfaceNetmask(AfInet).c_str()});
    m.unlockMachine("test");
    return out;
}

class AdapterHarvestTest : public ::testing::Test {
protected:
    // The source is static and would outlive the test. A null one brings back the system's
    // interfaces, which the namespace test reads.
    void TearDown() override { QvAdapterConfig::installSource(nullptr); }
};

// Five entries go in and two adapters come out, in the order of the source.
TEST_F(AdapterHarvestTest, OnePlainAdapterPerInterfaceWithAnAddressOfTheFamilyLoopbackLeftOut) {
    QvMachine* m = me();
    ASSERT_NE(nullptr, m);
    QvAdapterConfig::installSource([](std::vector<QvAdapterConfig::Interface>& out) {
        auto add = [&](const char* name, unsigned flags, int family, const char* address, const char* mask) {
            QvAdapterConfig::Interface i;
            i.name = name;
            i.flags = flags;
            i.family = family;
            i.address = address;
            i.netmask = mask;
            out.push_back(i);
        };
        // Left out for its IFF_LOOPBACK flag, not for its name.
        add("lo", IFF_UP | IFF_LOOPBACK, AF_INET, "127.0.0.1", "255.0.0.0");
        // Has an IPv6 address only, so it gives no adapter while the family is IPv4.
        add("eth0", IFF_UP, AF_INET6, "fd00::2", "ffff:ffff:ffff:ffff::");
        // The same interface comes twice, IPv6 first: passing over this entry must not use up the
        // name, or the IPv4 one after it would be lost.
        add("eth1", IFF_UP, AF_INET6, "fd01::2", "ffff:ffff:ffff:ffff::");
        add("eth1", IFF_UP, AF_INET, "10.1.0.2", "255.255.0.0");
        // Has no flags set, yet is expected in the list, since the harvest does not ask whether a
        // link is up.
        add("eth2", 0, AF_INET, "10.2.0.2", "255.255.255.0");
        return true;
    });
    // The arguments differ between the calls of these tests, but buildLocalAdapters uses neither.
    ASSERT_EQ(0, QvAdapterConfig::buildLocalAdapters(nullptr, 1));
    EXPECT_EQ((Harvest{{"eth1", "10.1.0.2", "255.255.0.0"}, {"eth2", "10.2.0.2", "255.255.255.0"}}), harvested(*m));

    // A source that cannot be read keeps the list.
    QvAdapterConfig::installSource([](std::vector<QvAdapterConfig::Interface>&) { return false; });
    EXPECT_EQ(-1, QvAdapterConfig::buildLocalAdapters(nullptr, 0));
    EXPECT_EQ(2u, harvested(*m).size());
}

// The adapters are harvested once with all three links up. Each case then changes only what the
// source reports, so the names and addresses expected come from the harvest and not from the
// current source.
TEST_F(AdapterHarvestTest, AHarvestedInterfaceIsDownWhenItsLinkIsNotUpAndRunningOrItHasGone) {
    QvMachine* m = me();
    ASSERT_NE(nullptr, m);
    typedef std::vector<std::pair<const char*, unsigned>> Links;  // name, flags
    auto install = [](const Links& links) {
        // links is captured by value, because the source is called after install has returned.
        QvAdapterConfig::installSource([links](std::vector<QvAdapterConfig::Interface>& out) {
            int n = 1;
            for (const auto& l : links) {
                QvAdapterConfig::Interface i;
                i.name = l.first;
                i.flags = l.second;
                i.family = AF_INET;
                i.address = ("10.0.0." + std::to_string(n++)).c_str();
                i.netmask = "255.255.255.0";
                out.push_back(i);
            }
            return true;
        });
    };
    const unsigned UP = IFF_UP | IFF_RUNNING;
    install({{"eth0", UP}, {"eth1", UP}, {"eth2", UP}});
    ASSERT_EQ(0, QvAdapterConfig::buildLocalAdapters(nullptr, 0));
    // In the second case eth1 lacks IFF_RUNNING and eth2 lacks IFF_UP, so each is down for want of
    // a single flag.
    struct Case {
        const char* name;
        Links links;
        std::vector<std::string> down;  // "name address netmask"
    } cases[] = {
        {"all up and running", {{"eth0", UP}, {"eth1", UP}, {"eth2", UP}}, {}},
        {"one up but not running, one set down",
         {{"eth0", UP}, {"eth1", IFF_UP}, {"eth2", IFF_RUNNING}},
         {"eth1 10.0.0.2 255.255.255.0", "eth2 10.0.0.3 255.255.255.0"}},
        {"one gone", {{"eth0", UP}, {"eth2", UP}}, {"eth1 10.0.0.2 255.255.255.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install(c.links);
        std::vector<QvAdapterConfig::DownInterface> list;
        EXPECT_EQ((int)c.down.size(), QvAdapterConfig::getListOfDownInterfaces(list));
        std::vector<std::string> got;
        for (const auto& d : list)
            got.push_back(std::string(d.first.c_str()) + " " + d.second.first.c_str() + " " + d.second.second.c_str());
        // The order counts too: it is that of the machine's adapters.
        EXPECT_EQ(c.down, got);
    }
    QvAdapterConfig::installSource([](std::vector<QvAdapterConfig::Interface>&) { return false; });
    // Starts with one blank entry, so that a failed call which cleared the list would show.
    std::vector<QvAdapterConfig::DownInterface> kept(1);
    EXPECT_EQ(-1, QvAdapterConfig::getListOfDownInterfaces(kept));
    EXPECT_EQ(1u, kept.size());
}

// Runs the real reading of the system, with no source installed. The namespace keeps the host's
// own interfaces out of the result.
TEST_F(AdapterHarvestTest, TheSystemsInterfacesInANamespaceOfOurOwn) {
    // Has to come before the ip commands, or the interfaces would be made in the host's network.
    if (!privateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    // A pair of linked interfaces: the first with an IPv4 and an IPv6
    // address, the second with an IPv4 one.
    int rc = system(
        "ip link add qvh0 type veth peer name qvh1 && ip addr add 10.5.0.1/16 dev qvh0 && "
        "ip -6 addr add fd00:5::1/64 dev qvh0 && ip addr add 10.6.0.1/24 dev qvh1 2>&1");
    // A missing ip command or missing veth support counts as a skip, not as a failure.
    if (rc != 0) GTEST_SKIP() << "the interfaces could not be made (ip)";
    QvMachine* m = me();
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(0, QvAdapterConfig::buildLocalAdapters(nullptr, 0));
    Harvest got = harvested(*m);
    // The order in which the system lists interfaces is not something to rely on.
    std::sort(got.begin(), got.end());
    EXPECT_EQ((Harvest{{"qvh0", "10.5.0.1", "255.255.0.0"}, {"qvh1", "10.6.0.1", "255.255.255.0"}}), got);
}

}  // namespace

// The harness's generated configuration is one the framework reads whole:
// each machine's master file names its own host, the machine list and the
// host map are the block's, and a changed setting or list is read back.
#include "TestConfiguration.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "TestTree.h"
#include "config/ConfigurationReader.h"
#include "config/HostIdentity.h"
#include "fwork/HostMap.h"

using namespace qvharness;

namespace {

std::unique_ptr<Configuration> readAs(const TestConfiguration& config, const std::string& host,
                                      std::string* errors) {
    MasterConfigData master;
    string found;
    std::unique_ptr<Configuration> read;
    if (master.read(config.masterFile(host).c_str(), found) == 0)
        read = ConfigurationReader::readFiles(master, found);
    *errors = found.c_str();
    return read;
}

TEST(TestConfigurationTest, EachMachineReadsTheClusterAsItself) {
    LoopbackBlock block(LoopbackBlock::currentTestName());
    TestTree tree(LoopbackBlock::currentTestName());
    ASSERT_TRUE(tree.ok());
    TestConfiguration config(block, tree.root(), 3);
    block.addHost("stranger");  // mapped, but no machine of the cluster
    config.set("NEGOTIATOR_STREAM_PORT", "19614");
    std::string why;
    ASSERT_TRUE(config.write(&why)) << why;

    for (const char* host : {"hostA", "hostC", "stranger"}) {
        std::string errors;
        auto read = readAs(config, host, &errors);
        ASSERT_TRUE(read) << errors;
        HostIdentity identity(*read);
        EXPECT_STREQ(host, identity.localHostName().c_str());
        EXPECT_EQ((std::vector<string>{"hostA", "hostB", "hostC"}), identity.machineList());
        EXPECT_TRUE(identity.machineAuthentication());
        EXPECT_EQ(19614, read->integer("NEGOTIATOR_STREAM_PORT"));
        EXPECT_EQ(tree.root() + "/communication", read->text("COMM").c_str());
        HostMap map;
        ASSERT_EQ(0, identity.installHostMap(map));
        std::vector<HostAddress> addresses = map.addressesOf("stranger");
        EXPECT_EQ(1u, addresses.size());
    }
}

// Rewritten, the files give the new list and settings; a broken line is
// reported with the file and line where the test put it.
TEST(TestConfigurationTest, RewritesTakeTheNewListAndBrokenTextIsReportedWithItsLine) {
    LoopbackBlock block(LoopbackBlock::currentTestName());
    TestTree tree(LoopbackBlock::currentTestName());
    ASSERT_TRUE(tree.ok());
    TestConfiguration config(block, tree.root(), 2);
    ASSERT_TRUE(config.write());
    config.setMachines({"hostB", "hostD"});
    config.set("MACHINE_AUTHENTICATE", "false");
    config.addStanza("small", {"type = class", "comment = a class"});
    ASSERT_TRUE(config.write());
    std::string errors;
    auto read = readAs(config, "hostB", &errors);
    ASSERT_TRUE(read) << errors;
    EXPECT_EQ((std::vector<string>{"hostB", "hostD"}), HostIdentity(*read).machineList());
    EXPECT_FALSE(HostIdentity(*read).machineAuthentication());
    EXPECT_NE(nullptr, read->stanza("small", StanzaClass));

    config.setExtraText("MACHINE_AUTHENTICATE = maybe\n");
    ASSERT_TRUE(config.write());
    EXPECT_FALSE(readAs(config, "hostB", &errors));
    EXPECT_NE(std::string::npos, errors.find(config.configFile() + ", line 7")) << errors;
}

}  // namespace

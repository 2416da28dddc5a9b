// The stanza buffers: order of entries (default first, then name order;
// the machine groups' default also in its place), machines after the
// machine groups, regions after the clusters, an empty kind, and a broken
// buffer.
#include "config/ConfigShmBuffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/ConfigurationReader.h"
#include "config/QvConfigToShm.h"
#include "config/QvStanza.h"
#include "support/ScratchDir.h"

namespace {

struct Entry {
    std::string name;
    int kind;
    std::string priority;
};

std::vector<Entry> entriesOf(const datum& d) {
    std::vector<Entry> out;
    int ok = readStanzaBuffer(d.dptr, d.dsize, QV_SHM_CMD, [&](const string& name, QvStanza& stanza) {
        out.push_back({name.c_str(), stanza.kind(), stanza.text("PRIORITY").c_str()});
    });
    EXPECT_EQ(ok, 1);
    return out;
}

TEST(ConfigShmBuffersTest, EntriesInOrderWithTheDefaultFirstAndMachinesAndRegionsAlong) {
    ScratchDir dir;
    std::string master = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
    dir.write("Quivr_config", "ADMIN_FILE = Quivr_admin\n");
    dir.write("Quivr_admin",
              "zeta: type = class\n    priority = 3\n"
              "default: type = class\n    priority = 1\n"
              "alpha: type = class\n"
              "node-2: type = machine\nnode-1: type = machine\n"
              "rack: type = machine_group\n"
              "default: type = machine_group\n    priority = 4\n"
              "aisle: type = machine_group\n"
              "east: type = region\n");
    MasterConfigData data;
    string errors;
    ASSERT_EQ(data.read(master.c_str(), errors), 0) << errors.c_str();
    std::unique_ptr<Configuration> config = ConfigurationReader::readFiles(data, errors);
    ASSERT_TRUE(config) << errors.c_str();

    datum buffers[QV_SHM_BUFFER_COUNT];
    for (int i = 0; i < QV_SHM_BUFFER_COUNT; i++) ASSERT_EQ(buildStanzaBuffer(*config, i, QV_SHM_CMD, buffers[i]), 0);

    // The default first and once, then name order, not the files' order.
    std::vector<Entry> classes = entriesOf(buffers[0]);
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0].name, "default");
    EXPECT_EQ(classes[1].name, "alpha");
    EXPECT_EQ(classes[1].priority, "1");
    EXPECT_EQ(classes[2].name, "zeta");
    EXPECT_EQ(classes[2].priority, "3");
    // No stanza of the kind: the end element alone.
    EXPECT_TRUE(entriesOf(buffers[3]).empty());
    EXPECT_TRUE(entriesOf(buffers[1]).empty());
    // No machine group name is skipped: the default leads and comes again
    // in its place. Then the machines, in name order.
    std::vector<Entry> groups = entriesOf(buffers[4]);
    std::vector<std::string> names;
    for (const Entry& e : groups) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"default", "aisle", "default", "rack", "node-1", "node-2"}));
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[0].kind, StanzaMachineGroup);
    EXPECT_EQ(groups[0].priority, "4");
    EXPECT_EQ(groups[2].kind, StanzaMachineGroup);
    EXPECT_EQ(groups[2].priority, "4");
    EXPECT_EQ(groups[3].kind, StanzaMachineGroup);
    EXPECT_EQ(groups[4].kind, StanzaMachine);
    std::vector<Entry> clusters = entriesOf(buffers[5]);
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0].name, "qv_cluster");
    EXPECT_EQ(clusters[1].name, "east");
    EXPECT_EQ(clusters[1].kind, StanzaRegion);

    // A buffer cut short is refused, never read as complete.
    EXPECT_EQ(readStanzaBuffer(buffers[0].dptr, buffers[0].dsize - 8, QV_SHM_CMD,
                               [](const string&, QvStanza&) {}),
              0);
    for (datum& d : buffers) free(d.dptr);
}

}  // namespace

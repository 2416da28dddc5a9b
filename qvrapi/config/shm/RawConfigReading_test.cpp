// A configuration rebuilt from its eight raw buffers equals the one read
// from its files; a broken buffer gives its kind's line and no configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/ConfigShmBuffers.h"
#include "config/ConfigStringContainer.h"
#include "config/ConfigurationReader.h"
#include "config/QvConfigToShm.h"
#include "support/ScratchDir.h"

namespace {

// Each test gets its own fixture object: a master configuration, the configuration read from
// files, and the buffers built from it. A test can therefore damage a buffer without affecting the
// next test.
class RawConfigReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
        // LOG refers to HOME_DIR, so the first test also covers expansion: $(HOME_DIR)/log has to
        // come back as /var/qv/log.
        dir.write("Quivr_config",
                  "ADMIN_FILE = Quivr_admin\nSCHEDD_INTERVAL = 45\nHOME_DIR = /var/qv\n"
                  "LOG = $(HOME_DIR)/log\n");
        // At least one stanza of each type used here is present, and the names matter: far and
        // default appear in the lines expected from broken buffers.
        dir.write("Quivr_admin",
                  "default: type = class\n    priority = 2\n"
                  "small: type = class\n    priority = 5\n"
                  "default: type = machine_group\n    priority = 4\n"
                  "rack: type = machine_group\n"
                  "node-1: type = machine\n"
                  "alice: type = user\n"
                  "staff: type = group\n"
                  "east: type = region\n"
                  "far: type = multicluster\n    priority = 1\n"
                  "near: type = multicluster\n");
        string errors;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with files
        // unset.
        ASSERT_EQ(master.read(path.c_str(), errors), 0) << errors.c_str();
        files = ConfigurationReader::readFiles(master, errors);
        ASSERT_TRUE(files) << errors.c_str();
        ConfigStringContainer* expandable = new ConfigStringContainer();
        ConfigStringContainer* plain = new ConfigStringContainer();
        // The references are held across rawConfigBuffers, so a take and release inside the call
        // cannot bring either count to zero while the containers are still needed.
        expandable->get_ref(nullptr);
        plain->get_ref(nullptr);
        rawConfigBuffers(*files, buffers, *expandable, *plain);
        expandable->rel_ref(nullptr);
        plain->rel_ref(nullptr);
    }
    void TearDown() override {
        // The fixture owns the bytes and returns them with free. A test may change dsize, but must
        // leave in dptr a pointer that free accepts.
        for (int i = 0; i < buffers.size(); i++) free(buffers[i].dptr);
    }

    ScratchDir dir;
    MasterConfigData master;
    std::unique_ptr<Configuration> files;
    // The expected error lines show the order: 0 classes, 1 users, 2 groups, 3 multiclusters, 4
    // machine groups, 5 the cluster, 6 and 7 the string containers.
    SimpleVector<datum> buffers{8, 5};
};

TEST_F(RawConfigReadingTest, RebuiltConfigurationEqualsTheFiles) {
    string errors;
    std::unique_ptr<Configuration> raw = ConfigurationReader::fromRawBuffers(master, buffers, errors);
    ASSERT_TRUE(raw) << errors.c_str();
    EXPECT_EQ(raw->integer("SCHEDD_INTERVAL"), 45);
    EXPECT_EQ(std::string(raw->text("LOG").c_str()), "/var/qv/log");
    // Equal sizes, together with finding each name of the files below, mean that the rebuilt
    // globals hold no extra name either.
    ASSERT_EQ(raw->globals().size(), files->globals().size());
    for (const auto& entry : files->globals()) {
        SCOPED_TRACE(entry.first.c_str());
        auto found = raw->globals().find(entry.first);
        ASSERT_NE(found, raw->globals().end());
        EXPECT_EQ(std::string(found->second.value.c_str()), entry.second.value.c_str());
    }
    for (int kind = 0; kind < STANZA_KIND_COUNT; kind++) {
        SCOPED_TRACE(kind);
        const StanzaTree& want = files->stanzas();
        const StanzaTree& got = raw->stanzas();
        // Multiclusters keep the files' order, the others are compared by name.
        EXPECT_EQ(kind == StanzaMultiCluster ? got.names((StanzaKind)kind) : got.treeOrder((StanzaKind)kind),
                  kind == StanzaMultiCluster ? want.names((StanzaKind)kind) : want.treeOrder((StanzaKind)kind));
        for (const string& name : want.names((StanzaKind)kind)) {
            const Stanza* mine = got.find((StanzaKind)kind, name.c_str());
            // This has to be fatal, because the next checks dereference the pointer.
            ASSERT_NE(mine, nullptr) << name.c_str();
            const Stanza* theirs = want.find((StanzaKind)kind, name.c_str());
            ASSERT_EQ(mine->values.size(), theirs->values.size()) << name.c_str();
            for (const auto& v : theirs->values)
                EXPECT_EQ(std::string(mine->values.at(v.first).value.c_str()), v.second.value.c_str())
                    << name.c_str() << " " << v.first.c_str();
        }
    }
    // The machine groups' buffer names its default twice: it stays one stanza.
    int defaults = 0;
    for (const string& name : raw->stanzas().names(StanzaMachineGroup)) defaults += name == "default";
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(raw->stanza("default", StanzaMachineGroup)->text("PRIORITY"), "4");
}

TEST_F(RawConfigReadingTest, BrokenBufferGivesItsLineAndNoConfiguration) {
    struct Case {
        int index;
        int keep;  // bytes kept; negative: that many cut from the end
        const char* line;
    };
    const Case cases[] = {
        {5, -4, "Cannot route Cluster name\n"},
        {5, 40, "Cannot route Cluster stanza qv_cluster\n"},
        {4, -4, "Cannot route machine_group name\n"},
        {4, 40, "Cannot route machine_group default\n"},
        {3, -4, "Cannot route cluster name\n"},
        {3, 30, "Cannot route QV_MClusterType stanza far\n"},
        {0, 40, "Cannot route Class stanza default\n"},
        {1, 0, "Cannot route User name\n"},
        {2, -4, "Cannot route Group name\n"},
        {6, -4, "Cannot route ConfigStringContainer.\n"},
        {7, 0, "Cannot route ConfigStringContainer.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        SCOPED_TRACE(c.keep);
        datum& d = buffers[c.index];
        int whole = d.dsize;
        // With keep at -4 the reader is told of four bytes fewer than there are; with 40 it sees
        // the first 40, and with 0 an empty buffer. The bytes themselves stay as they are.
        d.dsize = c.keep < 0 ? whole + c.keep : c.keep;
        string errors;
        // EXPECT rather than ASSERT keeps the loop going after a failure, so the size is still
        // restored below.
        EXPECT_FALSE(ConfigurationReader::fromRawBuffers(master, buffers, errors));
        EXPECT_EQ(std::string(errors.c_str()), c.line);
        // Restoring the size leaves one broken buffer per case; otherwise a later case could
        // report an earlier buffer's line.
        d.dsize = whole;
    }
}

TEST_F(RawConfigReadingTest, StanzaBufferOfTheEndElementAloneHoldsNoStanza) {
    // The users' buffer of a configuration without users.
    ScratchDir other;
    std::string path = other.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
    other.write("Quivr_config", "SCHEDD_INTERVAL = 45\n");
    MasterConfigData bare;
    string errors;
    ASSERT_EQ(bare.read(path.c_str(), errors), 0);
    std::unique_ptr<Configuration> empty = ConfigurationReader::readFiles(bare, errors);
    ASSERT_TRUE(empty) << errors.c_str();
    // Index 1 is the users' buffer. The other seven still describe the fixture's files.
    ASSERT_EQ(buildStanzaBuffer(*empty, 1, QV_RAW_CFG_CMD, buffers[1]), 0);
    int entries = 0;
    // The reader returns 1 although the callback never runs: a buffer without stanzas is a
    // success, distinct from the 0 that callers treat as unreadable.
    ASSERT_EQ(readStanzaBuffer(buffers[1].dptr, buffers[1].dsize, QV_RAW_CFG_CMD,
                               [&](const string&, QvStanza&) { entries++; }),
              1);
    ASSERT_EQ(entries, 0);
    std::unique_ptr<Configuration> raw = ConfigurationReader::fromRawBuffers(master, buffers, errors);
    ASSERT_TRUE(raw) << errors.c_str();
    // Alice is missing because users come from buffer 1 alone, while the class small still arrives
    // through its own buffer.
    EXPECT_EQ(raw->stanzas().find(StanzaUser, "alice"), nullptr);
    EXPECT_NE(raw->stanzas().find(StanzaClass, "small"), nullptr);
}

}  // namespace

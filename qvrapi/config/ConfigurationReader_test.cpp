/*
 * Checks how a configuration file, an optional stanza file and an optional host map become one
 * Configuration, using both short texts and fixture files. Two tables carry most of the cases: one
 * holds texts that must read, with a check on the result, the other texts that must be refused,
 * with the file and line each message has to name. Each table row writes into its own ScratchDir,
 * so rows share no files. The count of reads, however, belongs to the whole process, so tests note
 * it beforehand and compare against that, except the death test, which needs a process that has
 * read nothing.
 */
#include "config/ConfigurationReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/ConfigFixtures.h"

namespace {

// Gives text instead of a pointer, so that a failed expectation prints what was found, and a
// missing stanza and an unset keyword can be told apart without a crash. Going through c_str()
// makes a std::string, which EXPECT_EQ compares with a literal by content.
std::string value(const Stanza* stanza, const char* keyword) {
    if (stanza == nullptr) return "<no stanza>";
    const ConfigValue* v = stanza->find(keyword);
    return v ? v->value.c_str() : "<unset>";
}

TEST(ConfigurationReaderTest, ConfigurationsThatRead) {
    struct Case {
        const char* name;
        const char* config;
        const char* admin;
        // Called only once the read is known to have succeeded, which is why it can take a
        // reference.
        std::function<void(const Configuration&)> check;
    };
    const Case cases[] = {
        {"defaults of the settings table", "MASTER = /opt/q/Quivr_master\nSCHEDD_INTERVAL =\n",
         nullptr,
         [](const Configuration& c) {
             // Nothing follows the equals sign in this row, and the setting still reads as the
             // table's 120, not as 0 and not as a fault.
             EXPECT_EQ(c.integer("SCHEDD_INTERVAL"), 120);  // written empty
             EXPECT_EQ(c.integer("SCHEDD_STREAM_PORT"), 9605);
             EXPECT_EQ(c.integer("SCHEDD_STATUS_PORT"), 9606);
             EXPECT_EQ(c.integer("CKPT_CLEANUP_INTERVAL"), 0);
             EXPECT_EQ(c.integer("FAILOVER_HEARTBEAT_RETRIES"), 6);
             EXPECT_TRUE(c.boolean("MACHINE_AUTHENTICATE"));
             EXPECT_FALSE(c.boolean("MULTICLUSTER_ENABLED"));
             EXPECT_STREQ(c.text("MASTER").c_str(), "/opt/q/Quivr_master");
             EXPECT_STREQ(c.text("COMM").c_str(), "/tmp");
             EXPECT_TRUE(c.list("QUIVR_ADMIN").empty());
             // No stanza file: only the local cluster, which holds the keywords.
             for (int kind = 0; kind < STANZA_KIND_COUNT; kind++)
                 EXPECT_EQ(c.stanzas().size((StanzaKind)kind), kind == StanzaCluster ? 1 : 0);
             EXPECT_EQ(value(&c.localCluster(), "MASTER"), "/opt/q/Quivr_master");
             EXPECT_TRUE(c.warnings().empty());
         }},
        {"default stanzas give what a stanza does not set", "ADMIN_FILE = Quivr_admin\n",
         "default: type = machine\n  a = 1\n  b = 2\nn1: type = machine\n  b = 3\n"
         "n2: type = machine\n  gateway = yes\ndefault: type = class\n  c = 4\n"
         "u1: type = user\n",
         [](const Configuration& c) {
             // n1 writes only b, so its own 3 wins over the default's 2, while A comes from the
             // default's a = 1. Keywords match whatever their case: the file says a and b, the
             // checks ask for A and b.
             const Stanza* n1 = c.stanza("n1", StanzaMachine);
             EXPECT_EQ(value(n1, "A"), "1");
             EXPECT_EQ(value(n1, "b"), "3");
             ASSERT_NE(n1->find("A"), nullptr);
             EXPECT_EQ(n1->find("A")->line, 2);  // where the default says it
             // own holds just what the stanza wrote itself. It is the way to tell an inherited
             // value from a written one, since find() returns both alike.
             EXPECT_EQ(n1->own.count("A"), 0u);
             EXPECT_FALSE(n1->settings().boolean("GATEWAY"));  // table default
             EXPECT_TRUE(c.stanza("n2", StanzaMachine)->settings().boolean("GATEWAY"));
             const Stanza* defaults = c.stanzas().defaultStanza(StanzaMachine);
             // The checks below go through this pointer, so the test has to stop here if it is
             // null.
             ASSERT_NE(defaults, nullptr);
             EXPECT_TRUE(defaults->isDefault());
             EXPECT_EQ(value(defaults, "B"), "2");
             // Another kind's default is not inherited.
             EXPECT_EQ(value(c.stanza("u1", StanzaUser), "C"), "<unset>");
             // A default stanza can also be fetched like an ordinary one, by the name "default"
             // and its kind.
             EXPECT_EQ(value(c.stanza("default", StanzaClass), "C"), "4");
         }},
        {"every kind, by its type word (case ignored)", "ADMIN_FILE = Quivr_admin\n",
         "m: type = machine\nc: type = CLASS\nu: type = user\ng: type = group\n"
         "mg: type = machine_group\ncl: type = cluster\nmc: type = multicluster\nr: type = Region\n"
         "same: type = user\nsame: type = group\n",
         [](const Configuration& c) {
             // The index is the kind, so both arrays must keep the order of StanzaKind. A new kind
             // needs an entry in each, or the loop reads past their ends.
             const char* names[] = {"m", "c", "u", "g", "mg", "cl", "mc", "r"};
             // "same" is a user and a group; the clusters hold qv_cluster too.
             const int counts[] = {1, 1, 2, 2, 1, 2, 1, 1};
             for (int kind = 0; kind < STANZA_KIND_COUNT; kind++) {
                 EXPECT_NE(c.stanza(names[kind], (StanzaKind)kind), nullptr)
                     << stanzaKindName(kind);
                 EXPECT_EQ(c.stanzas().size((StanzaKind)kind), counts[kind]) << stanzaKindName(kind);
             }
             // A name is looked up within one kind: m is a machine, so there is no class m, while
             // "same" exists under two kinds side by side.
             EXPECT_EQ(c.stanza("m", StanzaClass), nullptr);
             EXPECT_NE(c.stanza("same", StanzaUser), nullptr);
             EXPECT_NE(c.stanza("same", StanzaGroup), nullptr);
         }},
        {"a stanza written twice is one stanza, later lines win", "ADMIN_FILE = Quivr_admin\n",
         "r: type = region\n  a = 1\n  b = 1\nx: type = machine\nr:\n  b = 2\n",
         [](const Configuration& c) {
             const Stanza* r = c.stanza("r", StanzaRegion);
             EXPECT_EQ(value(r, "A"), "1");
             EXPECT_EQ(value(r, "B"), "2");
             EXPECT_EQ(r->line, 1);
             EXPECT_EQ(c.stanzas().size(StanzaRegion), 1);
         }},
        {"stanza values expand the configuration file's keywords",
         "TOP = /opt/q\nADMIN_FILE = $(TOP_ADMIN)\nTOP_ADMIN = Quivr_admin\n",
         "n: type = machine\n  path = $(TOP)/bin:$(top)/etc\n  missing = <$(NOPE)>\n",
         [](const Configuration& c) {
             // Getting this far already shows that order does not matter: ADMIN_FILE refers to
             // TOP_ADMIN, which is set one line further down, and the stanza file was still found.
             const ConfigValue* path = c.stanza("n", StanzaMachine)->find("PATH");
             // The text as written is kept beside the expanded one, and $(top) finds TOP despite
             // its case.
             EXPECT_STREQ(path->raw.c_str(), "$(TOP)/bin:$(top)/etc");
             EXPECT_STREQ(path->value.c_str(), "/opt/q/bin:/opt/q/etc");
             EXPECT_EQ(value(c.stanza("n", StanzaMachine), "MISSING"), "<>");
             EXPECT_NE(c.warnings().find(
                           "Quivr_admin, line 3: $(NOPE) is not set and expands to nothing"),
                       -1)
                 << c.warnings().c_str();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ReadResult read = readWritten(dir, c.config, c.admin);
        // check dereferences the configuration, so a failed read must stop here. ASSERT leaves the
        // whole test, so later rows do not run after such a failure.
        ASSERT_NE(read.config, nullptr) << read.errors;
        c.check(*read.config);
    }
}

// A refused read returns no configuration, leaves the count of reads alone and reports its faults
// together, one to a line.
TEST(ConfigurationReaderTest, FaultsNameTheFileAndLineAndNothingIsRead) {
    struct Case {
        const char* name;
        const char* config;
        const char* admin;
        const char* hostmap;
        // Each expected fault: the file it names, then the rest of the line.
        std::vector<std::pair<const char*, const char*>> faults;
    };
    const Case cases[] = {
        {"a number that is not one",
         "A = 1\nSCHEDD_INTERVAL = soon\n",
         nullptr,
         nullptr,
         {{"Quivr_config", ", line 2: SCHEDD_INTERVAL \"soon\" is not a whole number"}}},
        {"a switch and a word, after expansion",
         "X = maybe\nMACHINE_AUTHENTICATE = $(X)\nINTERNAL_DAEMON_SOCKET_FAMILY = AF_UNIX\n",
         nullptr,
         nullptr,
         {{"Quivr_config", ", line 2: MACHINE_AUTHENTICATE \"maybe\" is not true or false"},
          {"Quivr_config", ", line 3: INTERNAL_DAEMON_SOCKET_FAMILY \"AF_UNIX\""}}},
        {"a line that is not a keyword line",
         "A = 1\njust words\n",
         nullptr,
         nullptr,
         {{"Quivr_config", ", line 2: not a KEYWORD = value line"}}},
        {"a cycle of references",
         "A = $(B)\nB = $(A)\n",
         nullptr,
         nullptr,
         {{"Quivr_config", ", line 2: $(A) refers back to itself: A -> B -> A"}}},
        {"a stanza without a type, a type that is no kind",
         "ADMIN_FILE = Quivr_admin\n",
         "\nn1:\n  a = 1\nn2: type = widget\n",
         nullptr,
         {{"Quivr_admin", ", line 2: stanza \"n1\" has no type line"},
          {"Quivr_admin",
           ", line 4: type \"widget\" is not a stanza kind (machine, class, user, group, "
           "machine_group, cluster, multicluster, region)"}}},
        {"the local cluster as a stanza",
         "ADMIN_FILE = Quivr_admin\n",
         "qv_cluster: type = cluster\n",
         nullptr,
         {{"Quivr_admin", ", line 1: the local cluster \"qv_cluster\" takes its settings"}}},
        {"a typed stanza setting, in a stanza and in a default",
         "ADMIN_FILE = Quivr_admin\n",
         "default: type = machine\n  gateway = perhaps\nn: type = machine\n  gateway = often\n"
         "m: type = multicluster\n  ssl_port = none\n",
         nullptr,
         {{"Quivr_admin", ", line 2: GATEWAY \"perhaps\" is not true or false"},
          {"Quivr_admin", ", line 4: GATEWAY \"often\" is not true or false"},
          {"Quivr_admin", ", line 6: SSL_PORT \"none\" is not a whole number"}}},
        {"faults in both files are all reported",
         "A = 1\nB\nADMIN_FILE = Quivr_admin\n",
         "x = 1\nn: type = machine\n  y\n",
         nullptr,
         {{"Quivr_config", ", line 2: not a KEYWORD = value line"},
          {"Quivr_admin", ", line 1: a keyword line outside any stanza"},
          {"Quivr_admin", ", line 3: not a KEYWORD = value line"}}},
        {"a stanza file that is not there",
         "ADMIN_FILE = Quivr_missing\n",
         nullptr,
         nullptr,
         {{"Quivr_missing", ": No such file or directory"}}},
        {"a bad host map",
         "HOST_MAP_FILE = hostmap\n",
         nullptr,
         "127.0.0.1 node-1\nnot-an-address node-2\n",
         {{"hostmap", ", line 2:"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Earlier tests in the same process may have read configurations, so only the difference
        // means anything.
        int before = ConfigurationReader::global_config_count();
        ReadResult read = readWritten(dir, c.config, c.admin, c.hostmap);
        EXPECT_EQ(read.config, nullptr);
        EXPECT_EQ(ConfigurationReader::global_config_count(), before);
        // Each fault ends in a newline, so counting newlines counts faults. The exact number
        // catches a fault reported twice or an extra one that follows from another, which the
        // search below would let through.
        int lines = 0;
        for (char ch : read.errors) lines += ch == '\n';
        EXPECT_EQ(lines, (int)c.faults.size()) << read.errors;
        for (const auto& fault : c.faults) {
            // Messages give the full path, and the scratch folder is known only at run time, so
            // the expected text is put together here. It may stop short of the message's end, as
            // in the AF_UNIX row.
            std::string expected = dir.path(fault.first) + fault.second;
            EXPECT_NE(read.errors.find(expected), std::string::npos)
                << "expected: " << expected << "\ngot: " << read.errors;
        }
    }
}

// Follows the count through a good read, a failed one and another good one: it goes from before to
// before + 1, stays there, then reaches before + 2.
TEST(ConfigurationReaderTest, EveryReadMovesTheCountAndStanzasRecordTheirs) {
    ScratchDir dir;
    const char* admin = "n: type = machine\n";
    int before = ConfigurationReader::global_config_count();
    ReadResult first = readWritten(dir, "ADMIN_FILE = Quivr_admin\n", admin);
    ASSERT_NE(first.config, nullptr) << first.errors;
    EXPECT_EQ(ConfigurationReader::global_config_count(), before + 1);
    EXPECT_EQ(first.config->configCount(), before + 1);
    // n points into the first configuration, which first keeps alive to the end of the test, so n
    // can still be asked after later reads.
    const Stanza* n = first.config->stanza("n", StanzaMachine);
    // The stanza, the local cluster and the configuration all carry the number of the read that
    // made them.
    EXPECT_EQ(n->config_count, before + 1);
    EXPECT_EQ(first.config->localCluster().config_count, before + 1);
    EXPECT_TRUE(n->isCurrent());
    EXPECT_TRUE(first.config->isCurrent());

    // A failed read changes nothing: the configuration in force stays current.
    ReadResult failed = readWritten(dir, "ADMIN_FILE = Quivr_admin\nbroken\n", admin);
    // The stanza text is good here; the single bad line in the configuration file is enough to
    // refuse the whole read.
    EXPECT_EQ(failed.config, nullptr);
    EXPECT_TRUE(n->isCurrent());

    ReadResult second = readWritten(dir, "ADMIN_FILE = Quivr_admin\n", admin);
    ASSERT_NE(second.config, nullptr);
    EXPECT_EQ(ConfigurationReader::global_config_count(), before + 2);
    // The second read has the same text as the first, so being current depends on which read came
    // last and not on whether anything differs.
    EXPECT_FALSE(n->isCurrent());
    EXPECT_FALSE(first.config->isCurrent());
    EXPECT_TRUE(second.config->stanza("n", StanzaMachine)->isCurrent());
}

TEST(ConfigurationReaderDeathTest, CountIsZeroBeforeTheFirstRead) {
    // A fresh run of this test alone, so no other test has read before it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code carries the answer: 7 for a count of 0, otherwise 1. Using 7 for
    // success keeps a plain exit with 0 from passing as one.
    EXPECT_EXIT(exit(ConfigurationReader::global_config_count() == 0 ? 7 : 1),
                ::testing::ExitedWithCode(7), "");
}

// Reads a whole installation from the fixtures in two steps: the master file first, then the files
// reached through it.
TEST(ConfigurationReaderTest, ReadsTheTestInstallation) {
    MasterConfigData master;
    string errors;
    // readFiles works from what this call puts into master, so the order is fixed and a failure
    // here ends the test.
    ASSERT_EQ(0, master.read(fixturePath("installation/Quivr.cfg").c_str(), errors))
        << errors.c_str();
    std::unique_ptr<Configuration> config = ConfigurationReader::readFiles(master, errors);
    ASSERT_NE(config, nullptr) << errors.c_str();
    EXPECT_TRUE(config->warnings().empty()) << config->warnings().c_str();

    EXPECT_STREQ(config->text("MASTER").c_str(), "/opt/quivr/bin/Quivr_master");
    EXPECT_STREQ(config->text("MASTER_LOG").c_str(), "/var/quivr/log/MasterLog");
    EXPECT_EQ(config->integer("SCHEDD_INTERVAL"), 30);
    EXPECT_EQ(config->integer("RESTARTS_PER_HOUR"), 500);  // the master limits it, not the reader
    EXPECT_EQ(config->list("QUIVR_ADMIN").size(), 2u);
    const ConfigValue& bin = config->globals().at(string("BIN"));
    // raw is the text as written and value the text after expansion, with RELEASEDIR standing for
    // /opt/quivr.
    EXPECT_STREQ(bin.raw.c_str(), "$(RELEASEDIR)/bin");
    EXPECT_STREQ(bin.value.c_str(), "/opt/quivr/bin");
    EXPECT_EQ(bin.line, 5);

    const StanzaTree& tree = config->stanzas();
    EXPECT_EQ(tree.size(StanzaMachine), 4);
    EXPECT_EQ(value(config->stanza("node-2", StanzaMachine), "SCHEDD_HOST"), "true");
    EXPECT_EQ(value(config->stanza("node-3", StanzaMachine), "SCHEDD_HOST"), "false");
    EXPECT_EQ(value(config->stanza("node-1", StanzaMachine), "CENTRAL_MANAGER"), "true");
    EXPECT_EQ(value(config->stanza("small", StanzaClass), "WALL_CLOCK_LIMIT"), "0:30:00");
    EXPECT_EQ(value(config->stanza("large", StanzaClass), "WALL_CLOCK_LIMIT"), "2:00:00");
    EXPECT_EQ(value(config->stanza("alice", StanzaUser), "DEFAULT_CLASS"), "large");
    EXPECT_EQ(value(config->stanza("staff", StanzaGroup), "PRIORITY"), "1");
    EXPECT_EQ(value(config->stanza("rack-a", StanzaMachineGroup), "MAX_STARTERS"), "4");
    EXPECT_EQ(value(config->stanza("remote-east", StanzaCluster), "OUTBOUND_HOSTS"),
              "/opt/quivr/east");
    EXPECT_EQ(value(config->stanza("remote-east", StanzaCluster), "INBOUND_HOSTS"), "gw-1");
    const Stanza* east = config->stanza("east", StanzaMultiCluster);
    // settings() gives the value as a number, where find() and text() give it as text.
    EXPECT_EQ(east->settings().integer("SSL_PORT"), 9800);
    EXPECT_STREQ(east->text("MULTICLUSTER_SECURITY").c_str(), "ssl");
    EXPECT_EQ(value(config->stanza("region-a", StanzaRegion), "ADAPTER_HEARTBEAT_INTERVAL"), "30");

    // Sources: master, configuration, stanzas, host map.
    ASSERT_EQ(config->sources().size(), 4u);
    // Nothing writes to the fixtures between the read and this check, so each file must still
    // match what was recorded for it.
    for (const ConfigSourceFile& source : config->sources())
        EXPECT_TRUE(source.unchanged()) << source.path.c_str();
    // The map's text is kept in the configuration itself, so it can be used later without opening
    // the file again.
    EXPECT_NE(config->hostMapText().find("127.0.0.3"), -1);
}

// Reads a configuration file and an administration file as qvrconfig produces them, including
// labels and a stanza that appears twice.
TEST(ConfigurationReaderTest, ReadsTheFilesQvrconfigWrites) {
    // gen_tmp_configs names a temporary administration file by its full
    // path; the test puts it in its own folder and names that instead.
    ScratchDir dir;
    std::string config = readFixture("qvrconfig/Quivr_config.topology");
    std::string admin =
        dir.write("Quivr_admin.Ab12Cd", readFixture("qvrconfig/Quivr_admin.topology"));
    size_t at = config.find("/tmp/Quivr_admin.Ab12Cd");
    // replace() throws when given npos, so a fixture that no longer holds this path must fail here
    // with a clear message.
    ASSERT_NE(at, std::string::npos);
    config.replace(at, strlen("/tmp/Quivr_admin.Ab12Cd"), admin);
    // No stanza text is passed, because the administration file is already written and the
    // configuration names it by its full path.
    ReadResult read = readWritten(dir, config);
    ASSERT_NE(read.config, nullptr) << read.errors;
    const Configuration& c = *read.config;
    EXPECT_STREQ(c.text("MASTER").c_str(),
                 "/opt/quivr/bin/Quivr_master");  // the qv-config label line
    EXPECT_STREQ(c.text("QUIVR_ADMIN").c_str(), "root");
    EXPECT_EQ(c.integer("SCHEDD_INTERVAL"), 60);  // from qv-setup
    // Both qv-regions stanzas are one region stanza; the second goes on
    // with the first's kind and its lines win.
    const Stanza* regions = c.stanza("qv-regions", StanzaRegion);
    ASSERT_NE(regions, nullptr);
    // The values asked for here come from the two stanzas taken together, which is how a merge
    // differs from the second stanza replacing the first.
    EXPECT_EQ(value(regions, "REGION_MGR_LIST"), "node-1 node-2");
    EXPECT_EQ(value(regions, "ADAPTER_HEARTBEAT_INTERVAL"), "45");
    EXPECT_EQ(value(regions, "ADAPTER_HEARTBEAT_RETRIES"), "3");
    // The line is again that of the first of the two stanzas.
    EXPECT_EQ(regions->line, 3);
}

// A configuration read whole elsewhere (as a segment publishes it) is the
// same type: the host map is read and checked as by a file read, its
// statistics replace the published ones rather than doubling them, and a
// tree without the local cluster or a map broken since is refused.
TEST(ConfigurationReaderTest, PublishedConfigurationReadsAndChecksTheHostMapAsAFileReadDoes) {
    struct Case {
        const char* name;
        const char* map_now;  // null: as published
        bool drop_local;
        const char* fault;    // null: accepted
    } cases[] = {
        {"as published", nullptr, false, nullptr},
        {"a map broken since", "127.0.0.1 node-1\nnot-an-address node-2\n", false,
         "hostmap, line 2:"},
        {"no local cluster", nullptr, true, "no local cluster"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ReadResult read = readWritten(
            dir, "ADMIN_FILE = Quivr_admin\nHOST_MAP_FILE = hostmap\nSCHEDD_INTERVAL = 45\n",
            "small: type = class\n", "127.0.0.1 node-1\n");
        ASSERT_NE(read.config, nullptr) << read.errors;
        // Only a reference, so read must outlive every use of published below.
        const Configuration& published = *read.config;
        // Built by hand from names and values, so that the tree handed over is separate from the
        // published one and can have a stanza left out.
        StanzaTree tree;
        for (int k = 0; k < STANZA_KIND_COUNT; k++)
            for (const string& name : published.stanzas().names((StanzaKind)k)) {
                if (c.drop_local && k == StanzaCluster && name == QV_LOCAL_CLUSTER_STANZA) continue;
                Stanza& made = tree.add((StanzaKind)k, name.c_str(), "", 0);
                made.values = published.stanza(name.c_str(), (StanzaKind)k)->values;
            }
        // Written only after the first read has accepted the good map. The broken line can
        // therefore be found only if fromPublished opens the file again instead of relying on the
        // earlier check.
        if (c.map_now) dir.write("hostmap", c.map_now);
        // Taken after the first read, so a rise of one belongs to fromPublished alone.
        int before = ConfigurationReader::global_config_count();
        string errors;
        std::unique_ptr<Configuration> config = ConfigurationReader::fromPublished(
            published.master(), tree, published.sources(), 7, errors);
        if (c.fault) {
            EXPECT_EQ(config, nullptr);
            EXPECT_NE(std::string(errors.c_str()).find(c.fault), std::string::npos)
                << errors.c_str();
            EXPECT_EQ(ConfigurationReader::global_config_count(), before);
            // A refused row has no configuration, and the checks below would dereference null.
            continue;
        }
        ASSERT_NE(config, nullptr) << errors.c_str();
        EXPECT_EQ(config->integer("SCHEDD_INTERVAL"), 45);
        EXPECT_NE(config->stanza("small", StanzaClass), nullptr);
        // With the file untouched, reading it again must give the same text that was published.
        EXPECT_EQ(config->hostMapText(), published.hostMapText());
        EXPECT_EQ(config->hostMapFile(), published.hostMapFile());
        EXPECT_EQ(config->sources().size(), published.sources().size());
        // The generation is the number passed in by the caller, while the count goes up by one as
        // with a read from files; the two are independent.
        EXPECT_EQ(config->generation(), 7u);
        EXPECT_EQ(config->configCount(), before + 1);
        EXPECT_TRUE(config->isCurrent());
    }
}

}  // namespace

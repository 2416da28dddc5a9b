// Quivr_configurator as its callers see it: exit statuses and messages of
// its options, publication read back by another process, republication,
// a reader without a segment, a foreign segment on the first key, the raw
// copy, removal, the master's signals and users who may not publish.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/PrivateIpc.h"
#include "ConfiguratorTestSupport.h"
#include "config/ConfigShmBuffers.h"
#include "config/ConfigStringContainer.h"
#include "config/QvConfigToShm.h"
#include "config/QvShmConfig.h"
#include "config/QvCluster.h"
#include "config/QvMachineGroup.h"
#include "config/QvStanza.h"
#include "config/ShmConfigurationReader.h"
#include "fwork/QvStream.h"
#include "support/CapturePrinter.h"

namespace {

const std::string configurator = QV_CONFIGURATOR;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the installation's segment in a child process (never running the
// configurator); exit 0 when class "small" has `priority` at `generation`.
int readInChild(const TestInstallation& inst, const char* priority, uint64_t generation) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QUIVR_CONFIG", inst.master.c_str(), 1);
        string errors;
        std::unique_ptr<Configuration> config =
            ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        if (!config) _exit(2);
        const Stanza* small = config->stanza("small", StanzaClass);
        if (!small || small->text("PRIORITY") != priority) _exit(3);
        if (config->text("MASTER") != "/opt/quivr/bin/Quivr_master") _exit(4);
        if (!config->stanza("node-1", StanzaMachine)) _exit(5);
        if (!config->stanza("rack-a", StanzaMachineGroup)) _exit(5);
        if (config->generation() != generation) _exit(6);
        // Put in force, the program's stanza store answers from it.
        if (QvConfig::load(*config) != 1 || QvConfig::this_cluster == nullptr) _exit(7);
        if (QvConfig::this_cluster->text("MASTER") != "/opt/quivr/bin/Quivr_master") _exit(8);
        QvStanza* stanza = QvConfig::find_stanza("small", QV_ClassType);
        if (stanza == nullptr || stanza->text("PRIORITY") != priority) _exit(9);
        stanza->rel_ref(nullptr);
        _exit(QvMachineGroup::default_values && QvMachineGroup::default_values->integer("MAX_STARTERS") == 4 ? 0 : 10);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class ConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override { QV_NEED_PRIVATE_IPC(); }
    void TearDown() override { clearPrivateIpc(); }
};

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* master_text;  // null: the installation's own master file
    int status;
    const char* out_has;
    const char* err_has;
};

TEST_F(ConfiguratorTest, OptionErrorsAndSourcesGiveTheirStatusAndMessages) {
    const char* usage1 = "Usage: Quivr_configurator [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n";
    const char* usage2 = "This binary should only ever be invoked from a Quiverstack process. \n";
    const OptionCase cases[] = {
        {"version", {"-v"}, nullptr, 0, "Quivr_configurator ", ""},
        {"unknown option", {"-c", "-x"}, nullptr, 2, "", "-c -x \n"},
        {"-u without keyword", {"-u"}, nullptr, 2, "", usage1},
        {"-D without kind", {"-D"}, nullptr, 2, "", usage2},
        {"no master file", {}, "", 8, "", "Unable to obtain master configuration data"},
        {"no source", {}, "QuivrHostName = node-1\n", 8, "", "Wrong source type."},
        {"database source", {}, "QuivrDB = qvdb\n", 8, "", "database is not available"},
        {"configuration hosts", {}, "QuivrConfigHosts = h1 h2\n", 8, "", "configuration hosts is not available"},
        {"broken stanza file", {}, "QuivrConfig = /nonexistent/Quivr_config\n", 8, "", "/nonexistent/Quivr_config"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstallation inst;
        std::string master = inst.master;
        if (c.master_text) {
            if (*c.master_text)
                inst.dir.write("Quivr.cfg", c.master_text);
            else
                master = inst.dir.path("missing.cfg");
        }
        RunResult r = runProgram(configurator, c.args, {"QUIVR_CONFIG=" + master});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.out, c.out_has)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err_has)) << r.err;
        if (c.status == 2) {
            EXPECT_TRUE(contains(r.err, usage1));
            EXPECT_TRUE(contains(r.err, usage2));
        }
    }
    RunResult v = runProgram(configurator, {"-v"}, {});
    EXPECT_TRUE(contains(v.out, "230\n")) << v.out;
}

TEST_F(ConfiguratorTest, PublishedConfigurationIsReadByAnotherProcessAndRepublishedOnChange) {
    TestInstallation inst;
    RunResult r = runProgram(configurator, {}, {inst.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readInChild(inst, "10", 1), 0);
    // Current: nothing is written again, and the master file is untouched.
    std::string master_before = readFile(inst.master);
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    EXPECT_EQ(readInChild(inst, "10", 1), 0);
    EXPECT_EQ(readFile(inst.master), master_before);

    inst.admin("200");
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    EXPECT_EQ(readInChild(inst, "200", 2), 0);
}

TEST_F(ConfiguratorTest, ReaderWithoutASegmentRunsTheConfiguratorOnce) {
    TestInstallation inst;
    ShmConfigurationReader::setConfiguratorProgram(configurator.c_str());
    setenv("QUIVR_CONFIG", inst.master.c_str(), 1);
    string errors;
    std::unique_ptr<Configuration> config =
        ShmConfigurationReader::read(InstallationEnvironment(), errors);
    ASSERT_TRUE(config) << errors.c_str();
    EXPECT_EQ(config->generation(), 1u);
    EXPECT_EQ(config->stanzas().names(StanzaClass).size(), 2u);
    // What the configurator warns of reaches the reader's log.
    TestInstallation warned("", "SCHEDD_LOG = $(NOT_SET)/log\n");
    setenv("QUIVR_CONFIG", warned.master.c_str(), 1);
    {
        CapturedDefault captured(D_ALWAYS);
        errors = "";
        ASSERT_TRUE(ShmConfigurationReader::read(InstallationEnvironment(), errors)) << errors.c_str();
        EXPECT_TRUE(contains(captured.log().all().c_str(), "$(NOT_SET) is not set")) << captured.log().all();
    }
    // A configurator that cannot publish: the read fails once, with why.
    TestInstallation broken("", "ADMIN_FILE = /nonexistent\n");
    setenv("QUIVR_CONFIG", broken.master.c_str(), 1);
    errors = "";
    EXPECT_FALSE(ShmConfigurationReader::read(InstallationEnvironment(), errors));
    EXPECT_TRUE(contains(errors.c_str(), "ended with 8")) << errors.c_str();
    unsetenv("QUIVR_CONFIG");
}

struct KeyCase {
    const char* name;
    const char* key_line;  // appended to the master file
    const char* variable;  // QUIVR_SHM_KEY, "" unset
    int expected;          // 0: ftok of the master file and seed 1
};

TEST_F(ConfiguratorTest, SegmentKeyFromTheKeyLineAndTheVariable) {
    const KeyCase cases[] = {
        {"configured key", "QuivrConfigShmKey = 4321\n", "1234", 4321},
        {"configured 0 takes the variable", "QuivrConfigShmKey = 0\n", "1234", 1234},
        {"without a key line the variable is not used", "", "1234", 0},
        {"configured 0, no variable", "QuivrConfigShmKey = 0\n", "", 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstallation inst(c.key_line);
        std::vector<std::string> env = {inst.env(), std::string("QUIVR_SHM_KEY=") + c.variable};
        ASSERT_EQ(runProgram(configurator, {}, env).status, 0);
        key_t expected = c.expected ? c.expected : generateShmKey(inst.master.c_str(), 1);
        EXPECT_GE(shmget(expected, 0, 0), 0);
        if (c.expected != 1234) {
            EXPECT_LT(shmget(1234, 0, 0), 0);
        }
        clearPrivateIpc();
    }
}

TEST_F(ConfiguratorTest, InstallationNamedByQuivrConfigKeepsItsOtherSegments) {
    TestInstallation inst("QuivrConfigShmKey = 4321\n");
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    inst.dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\nQuivrHostName = node-1\nQuivrConfigShmKey = 4322\n");
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    // The new key started unpublished, but with QUIVR_CONFIG set nothing
    // else is swept.
    EXPECT_GE(shmget(4321, 0, 0), 0);
    EXPECT_GE(shmget(4322, 0, 0), 0);
}

TEST_F(ConfiguratorTest, ForeignSegmentOnTheFirstKeyMovesToTheNextSeedAndRecordsIt) {
    TestInstallation inst;
    key_t first = generateShmKey(inst.master.c_str(), 1);
    key_t second = generateShmKey(inst.master.c_str(), 2);
    int foreign = shmget(first, 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(foreign, 0);
    RunResult r = runProgram(configurator, {}, {inst.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = readFile(inst.master);
    EXPECT_TRUE(contains(text, "QuivrConfigShmKey = " + std::to_string(second) + "\n")) << text;
    EXPECT_EQ(shmget(first, 0, 0), foreign);
    EXPECT_EQ(readInChild(inst, "10", 1), 0);
}

TEST_F(ConfiguratorTest, RawCopyIsTwoRecordsOfCountAndEightBuffers) {
    TestInstallation inst;
    RunResult r = runProgram(configurator, {"-r"}, {inst.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    datum data;
    data.dsize = (int)r.out.size();
    data.dptr = (char*)malloc(r.out.size() + 1);
    memcpy(data.dptr, r.out.data(), r.out.size());
    std::vector<std::vector<char>> buffers;
    {
        QvStream stream(&data, XDR_DECODE);
        int count = 0;
        ASSERT_TRUE(stream.route(count));
        ASSERT_EQ(count, 8);
        ASSERT_TRUE(stream.skiprecord());
        for (int i = 0; i < count; i++) {
            datum d;
            ASSERT_TRUE(stream.route(d));
            buffers.emplace_back(d.dptr, d.dptr + d.dsize);
            free(d.dptr);
        }
    }
    free(data.dptr);
    std::vector<std::string> classes;
    ASSERT_EQ(readStanzaBuffer(buffers[0].data(), (int)buffers[0].size(), QV_RAW_CFG_CMD,
                               [&](const string& name, QvStanza&) { classes.push_back(name.c_str()); }),
              1);
    EXPECT_EQ(classes, (std::vector<std::string>{"default", "small"}));
    ConfigStringContainer* plain = new ConfigStringContainer();
    ConfigStringContainer* expandable = new ConfigStringContainer();
    plain->get_ref(nullptr);
    expandable->get_ref(nullptr);
    ASSERT_EQ(readContainerBuffer(buffers[6].data(), (int)buffers[6].size(), QV_RAW_CFG_CMD, *plain), 1);
    ASSERT_EQ(readContainerBuffer(buffers[7].data(), (int)buffers[7].size(), QV_RAW_CFG_CMD, *expandable), 1);
    ASSERT_NE(plain->statement("RELEASEDIR"), nullptr);
    ASSERT_NE(expandable->statement("MASTER"), nullptr);
    EXPECT_STREQ(expandable->statement("MASTER")->c_str(), "$(RELEASEDIR)/bin/Quivr_master");
    plain->rel_ref(nullptr);
    expandable->rel_ref(nullptr);
}

TEST_F(ConfiguratorTest, StanzaDisplayAndRemoval) {
    TestInstallation inst;
    RunResult shown = runProgram(configurator, {"-D", "MACH_GROUP"}, {inst.env()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("default: type = machine_group\n"), 0u) << shown.out;
    EXPECT_TRUE(contains(shown.out, "rack-a: type = machine_group\n   MACHINE_LIST = node-1\n")) << shown.out;
    // A word that names no kind publishes.
    ASSERT_EQ(runProgram(configurator, {"-D", "classes"}, {inst.env()}).status, 0);
    EXPECT_EQ(readInChild(inst, "10", 1), 0);

    char host[256] = "";
    gethostname(host, sizeof(host));
    RunResult removed = runProgram(configurator, {"-d"}, {inst.env()});
    EXPECT_EQ(removed.status, 0);
    EXPECT_TRUE(contains(removed.err, std::string("qvctl: 1 Quiverstack configuration semaphores and 1 "
                                                  "Quiverstack shared memory segments have been removed from ") +
                                          host + ".\n"))
        << removed.err;
    EXPECT_LT(shmget(generateShmKey(inst.master.c_str(), 1), 0, 0), 0);
}

TEST_F(ConfiguratorTest, UpdateDropsEarlierOptionsAndRemovalComesFirst) {
    TestInstallation inst;
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    // -r before -u: the stop job alone, no raw output (no master runs, so
    // the segments go).
    RunResult stop = runProgram(configurator, {"-r", "-u", "stop"}, {inst.env()});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out.find("Deleting shared memory\n"), 0u) << stop.out;
    EXPECT_FALSE(contains(stop.out, std::string("\0\0\0\x08", 4)));
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    // -d after -u: the removal, with its report.
    RunResult removal = runProgram(configurator, {"-u", "stop", "-d"}, {inst.env()});
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(removal.out, "");
    EXPECT_TRUE(contains(removal.err, "1 Quiverstack shared memory segments have been removed")) << removal.err;
}

TEST_F(ConfiguratorTest, UpdateSignalsOnlyTheConfiguredMasterProgram) {
    TestInstallation probe;
    std::string master_copy = probe.dir.path("Quivr_master");
    {
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(master_copy, std::ios::binary);
        out << in.rdbuf();
    }
    chmod(master_copy.c_str(), 0755);
    TestInstallation inst("", "MASTER = " + master_copy + "\n");
    // A process that only carries the name on its command line.
    pid_t decoy = fork();
    if (decoy == 0) {
        execl("/bin/sleep", "Quivr_master", "30", (char*)nullptr);
        _exit(127);
    }
    // No master runs: the segments go.
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    RunResult none = runProgram(configurator, {"-u", "stop"}, {inst.env()});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(contains(none.out, "Deleting shared memory\n")) << none.out;
    EXPECT_LT(shmget(generateShmKey(inst.master.c_str(), 1), 0, 0), 0);

    pid_t master = fork();
    if (master == 0) {
        execl(master_copy.c_str(), master_copy.c_str(), "30", (char*)nullptr);
        _exit(127);
    }
    // Wait (bounded) until the child runs the copy.
    std::string exe = "/proc/" + std::to_string(master) + "/exe";
    for (int i = 0; i < 200; i++) {
        char link[4096];
        ssize_t n = readlink(exe.c_str(), link, sizeof(link) - 1);
        if (n > 0 && std::string(link, n) == master_copy) break;
        usleep(10000);
    }
    RunResult unknown = runProgram(configurator, {"-u", "restart"}, {inst.env()});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, "");
    RunResult reconfig = runProgram(configurator, {"-u", "reconfig"}, {inst.env()});
    EXPECT_EQ(reconfig.status, 0);
    EXPECT_EQ(reconfig.out, "Sending SIGHUP(reconfig) to Quivr_master(" + std::to_string(master) + ")\n");
    int status = 0;
    EXPECT_EQ(waitpid(master, &status, 0), master);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    // The decoy was left alone.
    EXPECT_EQ(waitpid(decoy, &status, WNOHANG), 0);
    kill(decoy, SIGKILL);
    waitpid(decoy, &status, 0);
}

TEST_F(ConfiguratorTest, UsersOtherThanRootMayNotPublish) {
    TestInstallation inst;
    const int nobody = 65534;
    // Not set-user-id: it cannot become root at all.
    RunResult plain = runProgram(configurator, {}, {inst.env()}, nobody);
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(contains(plain.err, "The Quivr_configurator binary must be owned by root and have its "
                                    "set-user-id bit set.\n"))
        << plain.err;

    // Set-user-id root, run by an ordinary user: only reading is allowed,
    // and QUIVR_CONFIG is not honoured.
    std::string copy = inst.dir.path("Quivr_configurator");
    {
        std::ifstream in(configurator, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    RunResult probe = runProgram(copy, {"-v"}, {}, nobody);
    if (probe.status != 0) GTEST_SKIP() << "set-user-id programs do not run here: " << probe.err;
    for (const char* option : {"-c", "-d", "-p"}) {
        SCOPED_TRACE(option);
        RunResult r = runProgram(copy, {option}, {inst.env()}, nobody);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "Only root or the Quiverstack administrator")) << r.err;
    }
    RunResult r = runProgram(copy, {"-u", "stop"}, {inst.env()}, nobody);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(shmget(generateShmKey(inst.master.c_str(), 1), 0, 0), 0);
}

}  // namespace

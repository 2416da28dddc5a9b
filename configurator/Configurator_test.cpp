// Quivr_configurator as its callers see it: exit statuses and messages of
// its options, publication read back by another process, republication,
// a reader without a segment, a foreign segment on the first key, every
// seed's key taken by another user, the raw copy, removal, the master's
// signals, users who may not publish and an administrator who reads only
// what the administrator may read.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The path comes from the build as a macro, so the tests start the built program through
// runProgram, or through a set-user-id copy of it, and judge it by status, output and what it
// leaves behind.
const std::string configurator = QV_CONFIGURATOR;

// A file that cannot be opened gives empty text rather than an error, so a test that compares two
// readings should also know that the file is there.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty `part` is found in any text, so an empty out_has or err_has in a case asks nothing of
// that stream.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The segments of the test's IPC namespace that are published (mode 0744),
// and those whose bytes hold `text`.
struct SegmentScan {
    // Counted by mode alone, whereas `holding` counts only segments that could be attached and
    // searched. One segment may raise both.
    int published = 0;
    int holding = 0;
};
SegmentScan scanSegments(const std::string& text) {
    SegmentScan scan;
    struct shm_info info;
    // SHM_INFO returns the highest index in use in the kernel's table, not a number of segments,
    // hence the inclusive loop below. It fills a shm_info, which shmctl takes only through the
    // cast. If the call fails, -1 makes the loop run no round at all.
    int highest = shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&info));
    for (int i = 0; i <= highest; i++) {
        struct shmid_ds ds;
        // SHM_STAT takes a table index and returns the identifier that shmat needs. Unused slots
        // between segments give an error and are passed over.
        int id = shmctl(i, SHM_STAT, &ds);
        if (id < 0) continue;
        // The mode word can carry kernel flags above the permission bits, such as the mark of a
        // segment awaiting removal, so only the low nine bits are compared.
        if ((ds.shm_perm.mode & 0777) == 0744) scan.published++;
        void* at = shmat(id, nullptr, SHM_RDONLY);
        if (at == (void*)-1) continue;
        // The bytes are searched with memmem because a segment may hold zero bytes, where a string
        // search would stop early.
        if (memmem(at, ds.shm_segsz, text.data(), text.size()) != nullptr) scan.holding++;
        shmdt(at);
    }
    return scan;
}

// Copies /bin/sleep to `path`, owned by `owner` with `mode`.
void copySleep(const std::string& path, uid_t owner, mode_t mode) {
    {
        // The block closes both streams before the copy is used: unwritten data would still be in
        // the buffer, and a program file still open for writing cannot be executed.
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    // Sets the mode outright, whatever the umask left on the new file. The case with a
    // group-writable program depends on getting exactly 0775.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
}

// Runs `program` 30 as root in a child, waiting (bounded) until it does.
pid_t startProgram(const std::string& program) {
    // Until execl succeeds, /proc/<pid>/exe of the child still names the test binary. Waiting for
    // the link to change makes sure that a configurator started next can find the program running.
    // The loop gives up after 200 rounds of 10 ms, about 2 s, and returns the pid all the same.
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "30", (char*)nullptr);
        _exit(127);
    }
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 200; i++) {
        char link[4096];
        ssize_t n = readlink(exe.c_str(), link, sizeof(link) - 1);
        // readlink adds no terminating zero, so the text is built from the length it returned. The
        // link holds the resolved path, and a `program` that goes through a symbolic link would
        // never match and would wait out the loop.
        if (n > 0 && std::string(link, n) == program) break;
        usleep(10000);
    }
    return pid;
}

// After a configurator run: true when `pid` ended by SIGHUP. Waits up to
// 5 s when a signal is `expected`, not at all otherwise; a process still
// running is then ended and gives false. Reaps it either way.
bool endedBySighup(pid_t pid, bool expected) {
    int status = 0;
    pid_t done = 0;
    // 500 rounds of 10 ms make the 5 s; without an expected signal there is one look and no sleep,
    // so the cases that must not signal cost no time.
    for (int i = 0; i < (expected ? 500 : 1) && done == 0; i++) {
        // waitpid gives 0 while the process runs, its pid once it has ended and -1 on failure. The
        // last two both leave the loop, and the -1 then fails the comparison with `pid` at the
        // end.
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0 && expected) usleep(10000);
    }
    if (done == 0) {
        // The second waitpid blocks, so no process or zombie of this case is left for the next one
        // to find.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    // The copied sleep does not handle SIGHUP, so the signal shows as the cause of death. An
    // ordinary exit, such as after its 30 s, or another signal gives false.
    return done == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP;
}

// The master file of an installation of the system's own (/etc/Quivr.cfg)
// whose administrator is nobody, configured by `config_file`.
std::string systemMasterText(const std::string& config_file, const std::string& extra = "") {
    // `extra` is appended as it stands and must consist of whole lines, each with its newline.
    return "QuivrConfig = " + config_file + "\nQuivrHostName = node-1\nQuivrUserid = nobody\n" + extra;
}

// Reads the installation's segment in a child process (never running the
// configurator); exit 0 when class "small" has `priority` at `generation`.
int readInChild(const TestInstallation& inst, const char* priority, uint64_t generation) {
    // The child keeps the environment change and the static state of QvConfig out of the test
    // process. Most steps have an exit status of their own, so a result of 6 instead of 0 says
    // that the generation was wrong while priority, MASTER and stanzas were already right.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QUIVR_CONFIG", inst.master.c_str(), 1);
        string errors;
        std::unique_ptr<Configuration> config =
            ShmConfigurationReader::read(InstallationEnvironment(), errors, false);
        if (!config) _exit(2);
        const Stanza* small = config->stanza("small", StanzaClass);
        if (!small || small->text("PRIORITY") != priority) _exit(3);
        // The configuration file has MASTER = $(RELEASEDIR)/bin/Quivr_master and RELEASEDIR =
        // /opt/quivr, so this value shows that the reader gets expanded text.
        if (config->text("MASTER") != "/opt/quivr/bin/Quivr_master") _exit(4);
        if (!config->stanza("node-1", StanzaMachine)) _exit(5);
        if (!config->stanza("rack-a", StanzaMachineGroup)) _exit(5);
        if (config->generation() != generation) _exit(6);
        // Put in force, the program's stanza store answers from it.
        if (QvConfig::load(*config) != 1 || QvConfig::this_cluster == nullptr) _exit(7);
        if (QvConfig::this_cluster->text("MASTER") != "/opt/quivr/bin/Quivr_master") _exit(8);
        QvStanza* stanza = QvConfig::find_stanza("small", QV_ClassType);
        if (stanza == nullptr || stanza->text("PRIORITY") != priority) _exit(9);
        // The stanza found is held by reference count and is given back once its text has been
        // compared.
        stanza->rel_ref(nullptr);
        // The 4 comes from the default machine_group stanza of the stanza file. _exit keeps the
        // child from running exit handlers and flushing output buffers that it inherited from the
        // test.
        _exit(QvMachineGroup::default_values && QvMachineGroup::default_values->integer("MAX_STARTERS") == 4 ? 0 : 10);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 100 stands for a child ended by a signal and lies outside the 0 to 10 that the steps above
    // use.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// System V segments and semaphore sets outlive the processes that made them, so each test clears
// them when it ends. Otherwise lookups of fixed keys such as 1234 and the counts of scanSegments
// could meet objects of an earlier test.
class ConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override { QV_NEED_PRIVATE_IPC(); }
    void TearDown() override { clearPrivateIpc(); }
};

// master_text has three states: null keeps the installation's file, text replaces it, and an empty
// string makes the run name a file that is never written.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* master_text;  // null: the installation's own master file
    int status;
    const char* out_has;
    const char* err_has;
};

// In these cases wrong options end with 2 and sources that yield no configuration with 8, except
// the database source, which ends with 1. Each case gets a fresh installation, so a replaced
// master file does not reach the next one.
TEST_F(ConfiguratorTest, OptionErrorsAndSourcesGiveTheirStatusAndMessages) {
    const char* usage1 = "Usage: Quivr_configurator [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n";
    // The space before the newline belongs to the expected message, since contains compares byte
    // for byte.
    const char* usage2 = "This binary should only ever be invoked from a Quiverstack process. \n";
    // The unknown-option case expects the arguments echoed with a space after each, the last
    // included: -c and -x come back as "-c -x " and a newline.
    const OptionCase cases[] = {
        {"version", {"-v"}, nullptr, 0, "Quivr_configurator ", ""},
        {"unknown option", {"-c", "-x"}, nullptr, 2, "", "-c -x \n"},
        {"-u without keyword", {"-u"}, nullptr, 2, "", usage1},
        {"-D without kind", {"-D"}, nullptr, 2, "", usage2},
        {"no master file", {}, "", 8, "", "Unable to obtain master configuration data"},
        {"no source", {}, "QuivrHostName = node-1\n", 8, "", "Wrong source type."},
        {"a database source without its data source", {}, "QuivrDB = qv_no_such_source\n", 1, "",
         "pool on data source qv_no_such_source"},
        // Loopback addresses nobody serves: no name is looked up.
        {"configuration hosts that do not answer", {}, "QuivrConfigHosts = 127.255.255.253 127.255.255.254\n", 8,
         "", "No Quiverstack daemon is available on the configuration hosts"},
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
        // Misuse of the options must print both usage lines, whatever text the case itself looks
        // for.
        if (c.status == 2) {
            EXPECT_TRUE(contains(r.err, usage1));
            EXPECT_TRUE(contains(r.err, usage2));
        }
    }
    // No master file is named for this run: the version must come out all the same.
    RunResult v = runProgram(configurator, {"-v"}, {});
    EXPECT_TRUE(contains(v.out, "230\n")) << v.out;
}

// The generation tells a rewrite from a run that found everything current. It is 1 after the first
// publication, still 1 after a run on unchanged files, and 2 once the priority has gone from 10 to
// 200.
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

    // Only the stanza file changes here. The master and configuration files keep their text, so
    // the configurator must notice a change in a file that they merely lead to.
    inst.admin("200");
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    EXPECT_EQ(readInChild(inst, "200", 2), 0);
}

TEST_F(ConfiguratorTest, ReaderWithoutASegmentRunsTheConfiguratorOnce) {
    TestInstallation inst;
    // `configurator` lives until the process ends, so the pointer stays good even if the reader
    // keeps it rather than copying the text.
    ShmConfigurationReader::setConfiguratorProgram(configurator.c_str());
    setenv("QUIVR_CONFIG", inst.master.c_str(), 1);
    string errors;
    // With the third argument left out, the reader may start the configurator when it finds no
    // segment; readInChild passes false to forbid that.
    std::unique_ptr<Configuration> config =
        ShmConfigurationReader::read(InstallationEnvironment(), errors);
    ASSERT_TRUE(config) << errors.c_str();
    // Generation 1 means that the one read led to a single publication.
    EXPECT_EQ(config->generation(), 1u);
    EXPECT_EQ(config->stanzas().names(StanzaClass).size(), 2u);
    // What the configurator warns of reaches the reader's log.
    TestInstallation warned("", "SCHEDD_LOG = $(NOT_SET)/log\n");
    // The key is derived from the master file, so a new installation has no segment yet and this
    // read has to start the configurator again.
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
    // Emptied before the read, so that the text checked below can only come from this attempt.
    errors = "";
    EXPECT_FALSE(ShmConfigurationReader::read(InstallationEnvironment(), errors));
    // The 8 is the configurator's own exit status, passed on in the reader's message. The
    // installation now has two ADMIN_FILE lines, and the appended one must win for the read to
    // fail.
    EXPECT_TRUE(contains(errors.c_str(), "ended with 8")) << errors.c_str();
    // runProgram hands the test's environment on to its children, so the name must not stay set
    // for the runs of later tests.
    unsetenv("QUIVR_CONFIG");
}

struct KeyCase {
    const char* name;
    const char* key_line;  // appended to the master file
    const char* variable;  // QUIVR_SHM_KEY, "" unset
    int expected;          // 0: ftok of the master file and seed 1
};

// A nonzero key line wins over the variable: 4321 beats 1234. A line with 0 falls back to the
// variable, and without that to the key made from the master file and seed 1. With no key line the
// variable has no effect, even when it is set.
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
        // For the case without a variable this gives "QUIVR_SHM_KEY=", which runProgram takes as
        // an order to remove the name, not as an empty value.
        std::vector<std::string> env = {inst.env(), std::string("QUIVR_SHM_KEY=") + c.variable};
        ASSERT_EQ(runProgram(configurator, {}, env).status, 0);
        key_t expected = c.expected ? c.expected : generateShmKey(inst.master.c_str(), 1);
        // With size 0 and no flags, shmget only looks the key up and creates nothing, so a result
        // of 0 or more means that the segment exists.
        EXPECT_GE(shmget(expected, 0, 0), 0);
        if (c.expected != 1234) {
            EXPECT_LT(shmget(1234, 0, 0), 0);
        }
        // The cases share one set of IPC objects. The segment that the second case puts on 1234
        // would otherwise fail the check of the third case that nothing is there.
        clearPrivateIpc();
    }
}

TEST_F(ConfiguratorTest, InstallationNamedByQuivrConfigKeepsItsOtherSegments) {
    TestInstallation inst("QuivrConfigShmKey = 4321\n");
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    // Only the key line differs from before, so the second run faces a published segment on 4321
    // that its master file no longer names.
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
    // IPC_EXCL makes the call fail if the key is already in use, so `foreign` is surely a segment
    // made here and not one found.
    int foreign = shmget(first, 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(foreign, 0);
    RunResult r = runProgram(configurator, {}, {inst.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = readFile(inst.master);
    // The second seed's key has to be written down, in decimal: a reader that started from seed 1
    // would otherwise arrive at the foreign segment.
    EXPECT_TRUE(contains(text, "QuivrConfigShmKey = " + std::to_string(second) + "\n")) << text;
    // The same identifier, not merely some segment on the key, shows that the foreign one was not
    // removed and made anew.
    EXPECT_EQ(shmget(first, 0, 0), foreign);
    EXPECT_EQ(readInChild(inst, "10", 1), 0);
}

TEST_F(ConfiguratorTest, RawCopyIsTwoRecordsOfCountAndEightBuffers) {
    TestInstallation inst;
    RunResult r = runProgram(configurator, {"-r"}, {inst.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    datum data;
    data.dsize = (int)r.out.size();
    // The extra byte keeps the request above zero even if the run printed nothing.
    data.dptr = (char*)malloc(r.out.size() + 1);
    memcpy(data.dptr, r.out.data(), r.out.size());
    std::vector<std::vector<char>> buffers;
    {
        // The stream decodes out of data.dptr, so the block ends its life before that memory is
        // freed.
        QvStream stream(&data, XDR_DECODE);
        int count = 0;
        ASSERT_TRUE(stream.route(count));
        ASSERT_EQ(count, 8);
        // The count stands alone in the first record; this step moves on to the second, which
        // holds the eight buffers one after another.
        ASSERT_TRUE(stream.skiprecord());
        for (int i = 0; i < count; i++) {
            datum d;
            ASSERT_TRUE(stream.route(d));
            // route fills `d` with memory that the caller must free, so the bytes are copied into
            // the vector first.
            buffers.emplace_back(d.dptr, d.dptr + d.dsize);
            free(d.dptr);
        }
    }
    free(data.dptr);
    std::vector<std::string> classes;
    // The position in the record tells the kind of a buffer: 0 holds the class stanzas, 6 the
    // plain statements and 7 those that still contain $(...) references.
    ASSERT_EQ(readStanzaBuffer(buffers[0].data(), (int)buffers[0].size(), QV_RAW_CFG_CMD,
                               [&](const string& name, QvStanza&) { classes.push_back(name.c_str()); }),
              1);
    EXPECT_EQ(classes, (std::vector<std::string>{"default", "small"}));
    ConfigStringContainer* plain = new ConfigStringContainer();
    ConfigStringContainer* expandable = new ConfigStringContainer();
    // The containers are held by reference count: a reference is taken here and given back at the
    // end of the test in place of a delete.
    plain->get_ref(nullptr);
    expandable->get_ref(nullptr);
    ASSERT_EQ(readContainerBuffer(buffers[6].data(), (int)buffers[6].size(), QV_RAW_CFG_CMD, *plain), 1);
    ASSERT_EQ(readContainerBuffer(buffers[7].data(), (int)buffers[7].size(), QV_RAW_CFG_CMD, *expandable), 1);
    ASSERT_NE(plain->statement("RELEASEDIR"), nullptr);
    ASSERT_NE(expandable->statement("MASTER"), nullptr);
    // The raw copy keeps $(RELEASEDIR) as written, unlike the published configuration, where
    // readInChild finds /opt/quivr in its place.
    EXPECT_STREQ(expandable->statement("MASTER")->c_str(), "$(RELEASEDIR)/bin/Quivr_master");
    plain->rel_ref(nullptr);
    expandable->rel_ref(nullptr);
}

TEST_F(ConfiguratorTest, StanzaDisplayAndRemoval) {
    TestInstallation inst;
    RunResult shown = runProgram(configurator, {"-D", "MACH_GROUP"}, {inst.env()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Position 0 means that the default stanza opens the output, with nothing printed ahead of it.
    EXPECT_EQ(shown.out.find("default: type = machine_group\n"), 0u) << shown.out;
    EXPECT_TRUE(contains(shown.out, "rack-a: type = machine_group\n   MACHINE_LIST = node-1\n")) << shown.out;
    // The other kinds: every stanza in name order, whatever the files' order.
    TestInstallation ordered;
    ordered.dir.write("Quivr_admin", "small: type = class\ndefault: type = class\nbig: type = class\n"
                                     "node-1: type = machine\n");
    RunResult classes = runProgram(configurator, {"-D", "class"}, {ordered.env()});
    ASSERT_EQ(classes.status, 0) << classes.err;
    // The file gives small, default, big; the display must give big, default, small.
    size_t big = classes.out.find("big: type = class\n");
    size_t fallback = classes.out.find("default: type = class\n");
    size_t small = classes.out.find("small: type = class\n");
    EXPECT_EQ(big, 0u) << classes.out;
    // npos is the largest value of its type, so the ordering alone would hold if "small" were
    // missing from the output. That is why it is compared with npos separately.
    EXPECT_TRUE(fallback != std::string::npos && big < fallback && fallback < small && small != std::string::npos)
        << classes.out;
    // A word that names no kind publishes.
    ASSERT_EQ(runProgram(configurator, {"-D", "classes"}, {inst.env()}).status, 0);
    EXPECT_EQ(readInChild(inst, "10", 1), 0);

    char host[256] = "";
    gethostname(host, sizeof(host));
    // The one semaphore set and the one segment reported are those of the publication just above.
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
    // These four bytes are the number 8 in XDR form, the buffer count at the start of the raw
    // copy. The length is passed because the text begins with zero bytes, which would otherwise
    // end it at once.
    EXPECT_FALSE(contains(stop.out, std::string("\0\0\0\x08", 4)));
    // The stop above removed the segment, so it is published again to give -d something to count.
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    // -d after -u: the removal, with its report.
    RunResult removal = runProgram(configurator, {"-u", "stop", "-d"}, {inst.env()});
    EXPECT_EQ(removal.status, 0);
    // Empty output shows that the stop job did not run as well, since it would have printed
    // "Deleting shared memory".
    EXPECT_EQ(removal.out, "");
    EXPECT_TRUE(contains(removal.err, "1 Quiverstack shared memory segments have been removed")) << removal.err;
}

struct MasterCase {
    const char* name;
    bool in_master_file;    // MASTER in the master file, else in the configuration file
    mode_t master_mode;     // of the master file
    uid_t program_owner;
    mode_t program_mode;
    bool signalled;
};

// The first case meets every condition and is signalled. Each of the others changes one thing
// about it, so a failure names the condition that was not kept.
TEST_F(ConfiguratorTest, UpdateSignalsOnlyARootProgramTheMasterFileNames) {
    const MasterCase cases[] = {
        {"MASTER of the master file, a program of root's", true, 0644, 0, 0755, true},
        {"MASTER of the configuration file only", false, 0644, 0, 0755, false},
        {"a master file its group may write", true, 0664, 0, 0755, false},
        {"a program its group may write", true, 0644, 0, 0775, false},
        {"a program of another owner", true, 0644, NOBODY_UID, 0755, false},
    };
    for (const MasterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The program lives in an installation of its own because its path must be known before
        // the files of `inst`, which name it, are written.
        TestInstallation probe;
        // Not named Quivr_master: only MASTER can make it the master.
        std::string program = probe.dir.path("the_master");
        copySleep(program, c.program_owner, c.program_mode);
        std::string line = "MASTER = " + program + "\n";
        TestInstallation inst(c.in_master_file ? line : "", c.in_master_file ? "" : line);
        ASSERT_EQ(chmod(inst.master.c_str(), c.master_mode), 0);
        pid_t master = startProgram(program);
        RunResult reconfig = runProgram(configurator, {"-u", "reconfig"}, {inst.env()});
        EXPECT_EQ(reconfig.status, 0);
        // Without an acceptable master, the same request takes the other branch and deletes shared
        // memory, even though nothing has been published in this test. Both outcomes end with
        // status 0.
        EXPECT_EQ(reconfig.out, c.signalled ? "Sending SIGHUP(reconfig) to Quivr_master(" +
                                                  std::to_string(master) + ")\n"
                                            : std::string("Deleting shared memory\n"));
        EXPECT_EQ(endedBySighup(master, c.signalled), c.signalled);
    }
}

TEST_F(ConfiguratorTest, UpdateSignalsOnlyTheConfiguredMasterProgram) {
    TestInstallation probe;
    std::string master_copy = probe.dir.path("Quivr_master");
    copySleep(master_copy, 0, 0755);
    TestInstallation inst("MASTER = " + master_copy + "\n");
    // A process that only carries the name on its command line.
    pid_t decoy = fork();
    if (decoy == 0) {
        // Only argv[0] says Quivr_master here; /proc/<pid>/exe still names the file of sleep
        // itself.
        execl("/bin/sleep", "Quivr_master", "30", (char*)nullptr);
        _exit(127);
    }
    // No master runs: the segments go.
    ASSERT_EQ(runProgram(configurator, {}, {inst.env()}).status, 0);
    RunResult none = runProgram(configurator, {"-u", "stop"}, {inst.env()});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(contains(none.out, "Deleting shared memory\n")) << none.out;
    EXPECT_LT(shmget(generateShmKey(inst.master.c_str(), 1), 0, 0), 0);

    pid_t master = startProgram(master_copy);
    // A master is running by now, and a keyword that is not known must neither signal it nor print
    // a word. The reconfig below could not reach it if this run had ended it.
    RunResult unknown = runProgram(configurator, {"-u", "restart"}, {inst.env()});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, "");
    RunResult reconfig = runProgram(configurator, {"-u", "reconfig"}, {inst.env()});
    EXPECT_EQ(reconfig.status, 0);
    EXPECT_EQ(reconfig.out, "Sending SIGHUP(reconfig) to Quivr_master(" + std::to_string(master) + ")\n");
    EXPECT_TRUE(endedBySighup(master, true));
    int status = 0;
    // The decoy was left alone.
    EXPECT_EQ(waitpid(decoy, &status, WNOHANG), 0);
    kill(decoy, SIGKILL);
    waitpid(decoy, &status, 0);
}

TEST_F(ConfiguratorTest, UsersOtherThanRootMayNotPublish) {
    TestInstallation inst;
    const int nobody = NOBODY_UID;
    // Not set-user-id: it cannot become root at all.
    RunResult plain = runProgram(configurator, {}, {inst.env()}, nobody);
    EXPECT_EQ(plain.status, 1);
    EXPECT_TRUE(contains(plain.err, "The Quivr_configurator binary must be owned by root and have its "
                                    "set-user-id bit set.\n"))
        << plain.err;

    // Set-user-id root, run by an ordinary user: only reading is allowed,
    // and QUIVR_CONFIG is not honoured.
    SetuidCopy setuid(configurator, inst.dir.root());
    ASSERT_FALSE(setuid.path().empty()) << "no set-user-id copy of the configurator runs here:\n" << setuid.why();
    const std::string& copy = setuid.path();
    // Each of these options alone must be refused, with status 1 and the same message.
    for (const char* option : {"-c", "-d", "-p"}) {
        SCOPED_TRACE(option);
        RunResult r = runProgram(copy, {option}, {inst.env()}, nobody);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "Only root or the Quiverstack administrator")) << r.err;
    }
    RunResult r = runProgram(copy, {"-u", "stop"}, {inst.env()}, nobody);
    EXPECT_EQ(r.status, 1);
    // A lookup that fails shows that none of the refused runs left a segment on the installation's
    // first key.
    EXPECT_LT(shmget(generateShmKey(inst.master.c_str(), 1), 0, 0), 0);
}

// Every key anyone can compute from the master file taken by another
// user: the publication still succeeds, on a key that user could not
// foresee, and the objects in the way are left alone.
TEST_F(ConfiguratorTest, SeedKeysTakenByAnotherUserGiveWayToAKeyOnlyRootKnows) {
    TestInstallation inst;
    std::vector<key_t> seeds;
    // Entry i holds the key of seed i + 1, which is why the trace further down prints i + 1.
    for (int seed = 1; seed <= 254; seed++) seeds.push_back(generateShmKey(inst.master.c_str(), seed));
    pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first: once setuid has given up root, setgid would no longer be
        // allowed.
        if (setgid(NOBODY_UID) != 0 || setuid(NOBODY_UID) != 0) _exit(100);
        // Segments and semaphore sets in turn, with the modes ours have.
        for (size_t i = 0; i < seeds.size(); i++) {
            // Even entries become segments and odd ones semaphore sets, so seed 1 is blocked by a
            // segment and seed 2 by a set. Either kind alone must be enough to make the
            // configurator pass a key over.
            int id = i % 2 ? semget(seeds[i], 1, IPC_CREAT | IPC_EXCL | 0700)
                           : shmget(seeds[i], 65536, IPC_CREAT | IPC_EXCL | 0744);
            if (id < 0) _exit(1);
        }
        // The objects stay when their creator exits, so the keys remain taken without a process of
        // that user running.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not take the seeds' keys";

    RunResult r = runProgram(configurator, {}, {inst.env()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = readFile(inst.master);
    size_t at = text.find("QuivrConfigShmKey = ");
    ASSERT_NE(at, std::string::npos) << text;
    // stol stops at the newline, so the rest of the master file does not matter.
    key_t chosen = (key_t)std::stol(text.substr(at + strlen("QuivrConfigShmKey = ")));
    EXPECT_EQ(std::find(seeds.begin(), seeds.end(), chosen), seeds.end()) << chosen;
    EXPECT_EQ(readInChild(inst, "10", 1), 0);
    for (size_t i = 0; i < seeds.size(); i++) {
        SCOPED_TRACE(i + 1);
        // The same parity as when the objects were made decides which kind to look up.
        if (i % 2) {
            struct semid_ds ds;
            int id = semget(seeds[i], 0, 0);
            ASSERT_GE(id, 0);
            ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
            // The owner is still the other user, so the set was neither replaced by one of root's
            // nor handed over.
            EXPECT_EQ(ds.sem_perm.uid, (uid_t)NOBODY_UID);
        } else {
            struct shmid_ds ds;
            int id = shmget(seeds[i], 0, 0);
            ASSERT_GE(id, 0);
            ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
            EXPECT_EQ(ds.shm_perm.uid, (uid_t)NOBODY_UID);
        }
    }
    // The recorded key is taken at once the next time: current, nothing
    // rewritten.
    RunResult again = runProgram(configurator, {}, {inst.env()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(inst.master), text);
    EXPECT_EQ(readInChild(inst, "10", 1), 0);
}

struct AdministratorReadCase {
    const char* name;
    const char* config_extra;
    int status;
};

// The administrator runs the set-user-id configurator as root but reads
// as the administrator: a file only root may read is neither quoted nor
// published.
TEST_F(ConfiguratorTest, AdministratorReadsOnlyFilesTheAdministratorMayRead) {
    TestInstallation inst;
    // The copy is removed with this object, so it has to live until the last run below. Its name
    // hides the function setuid in this test.
    SetuidCopy setuid(configurator, inst.dir.root());
    ASSERT_FALSE(setuid.path().empty()) << "no set-user-id copy of the configurator runs here:\n" << setuid.why();
    // Each of the files below that only root may read contains this text, so one search covers
    // messages and segments in all the cases.
    const std::string secret = "s3cr3t";
    const struct {
        const char* name;
        std::string text;
    } root_only[] = {
        {"root_stanzas", "default: type = class\n    s3cr3t_key = s3cr3t-value\nnode-1: type = machine\n"},
        {"root_text", "s3cr3t-word and more\nnode-1: type = machine\n"},
        {"root_map", "10.1.2.3 node-1\ns3cr3t-address node-2\n"},
    };
    for (const auto& f : root_only) ASSERT_EQ(chmod(inst.dir.write(f.name, f.text).c_str(), 0600), 0);

    const AdministratorReadCase cases[] = {
        {"a stanza file only root may read", "ADMIN_FILE = root_stanzas\n", 8},
        {"a faulty stanza file only root may read", "ADMIN_FILE = root_text\n", 8},
        {"a host map only root may read", "HOST_MAP_FILE = root_map\n", 8},
        {"files the administrator may read", "", 0},
    };
    for (const AdministratorReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra line comes last, so an ADMIN_FILE there takes the place of Quivr_admin. In the
        // host map case the readable stanza file stays in force and only the map can fail.
        std::string config = inst.dir.write("Quivr_config", std::string("ADMIN_FILE = Quivr_admin\n") +
                                                                "MASTER = /opt/quivr/bin/Quivr_master\n" +
                                                                c.config_extra);
        RunResult r;
        std::string why;
        bool ran = withSystemMasterFile(
            inst.dir, systemMasterText(config),
            [&] { return runProgram(setuid.path(), {}, {}, NOBODY_UID); }, r, why);
        // The skip returns from the whole test, so the remaining cases are not tried either.
        if (!ran) GTEST_SKIP() << why;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(contains(r.out + r.err, secret)) << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.err, "Permission denied")) << r.err;
        }
        // The child that ran the configurator has only its mounts to itself and shares the IPC
        // objects with the test, so what it published can be seen from here.
        SegmentScan scan = scanSegments(secret);
        // Nothing is cleared between the cases, so the one that publishes stands last; placed
        // earlier, its segment could still be counted where 0 is expected.
        EXPECT_EQ(scan.published, c.status == 0 ? 1 : 0);
        EXPECT_EQ(scan.holding, 0);
    }
}

struct AdministratorSignalCase {
    const char* name;
    bool in_master_file;  // MASTER also in /etc/Quivr.cfg
    bool signalled;
};

// -u run by the administrator signals the master that the system's master
// file names, never a program the administrator's configuration file names.
TEST_F(ConfiguratorTest, AdministratorSignalsOnlyTheMasterOfTheSystemsMasterFile) {
    TestInstallation inst;
    SetuidCopy setuid(configurator, inst.dir.root());
    ASSERT_FALSE(setuid.path().empty()) << "no set-user-id copy of the configurator runs here:\n" << setuid.why();
    std::string program = inst.dir.path("the_master");
    // Owned by root and not writable by others, the program itself is acceptable as a master. Only
    // the file that names it differs between the cases.
    copySleep(program, 0, 0755);
    std::string config = inst.dir.write("Quivr_config", "ADMIN_FILE = Quivr_admin\nMASTER = " + program + "\n");
    ASSERT_EQ(chown(config.c_str(), NOBODY_UID, NOBODY_UID), 0);  // the administrator's to edit

    const AdministratorSignalCase cases[] = {
        {"MASTER of the configuration file only", false, false},
        {"MASTER of the system's master file", true, true},
    };
    for (const AdministratorSignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process for each case, since endedBySighup leaves none running whatever its
        // answer.
        pid_t master = startProgram(program);
        RunResult r;
        std::string why;
        bool ran = withSystemMasterFile(
            inst.dir, systemMasterText(config, c.in_master_file ? "MASTER = " + program + "\n" : ""),
            [&] { return runProgram(setuid.path(), {"-u", "reconfig"}, {}, NOBODY_UID); }, r, why);
        if (!ran) {
            // The skip leaves the test at once, so the running program is ended and reaped before
            // it.
            endedBySighup(master, false);
            GTEST_SKIP() << why;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // The pid known to the test also holds inside the child, because withSystemMasterFile
        // separates only the mounts and not the processes.
        EXPECT_EQ(r.out, c.signalled ? "Sending SIGHUP(reconfig) to Quivr_master(" + std::to_string(master) + ")\n"
                                     : std::string("Deleting shared memory\n"));
        EXPECT_EQ(endedBySighup(master, c.signalled), c.signalled);
    }
}

}  // namespace

// qvrconfig -i as root in a mount namespace of the test, where /etc shows
// the test's master file and location file: the master file made anew or
// rewritten for the database, and put back byte for byte, with its mode,
// by every way the run can stop short of storing the configuration (an
// answer "n", standard input at its end, a database that cannot be
// reached, SIGINT while a question waits); SQLite and PostgreSQL.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ConfiguratorTestSupport.h"
#include "DBTestSupport.h"
#include "QvrConfigFixtures.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "support/WaitUntil.h"

namespace {

const std::string QVRCONFIG_PROGRAM = QV_QVRCONFIG;
const char* const MASTER = "/etc/Quivr.cfg";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

long msSince(const struct timespec& start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// qvrconfig with a standard input of the test's: `input` is written and the
// input closed; with `interrupt` the run gets SIGINT once its output shows
// that text instead. Standard output and error together in out. Bounded.
RunResult runWithInput(const std::vector<std::string>& args, const std::string& input,
                       const std::string& interrupt = "") {
    RunResult result;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return result;
    std::vector<std::string> words = {QVRCONFIG_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        unsetenv("QUIVR_CONFIG");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (interrupt.empty()) {
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        }
        close(in[1]);
        in[1] = -1;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool sent = false;
    while (msSince(start) < 30000) {
        struct pollfd ready = {out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        result.out.append(buffer, (size_t)n);
        if (!interrupt.empty() && !sent && contains(result.out, interrupt)) {
            kill(pid, SIGINT);
            sent = true;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    int status = 0;
    if (msSince(start) >= 30000) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

std::set<std::string> temporaryTopologyFiles() {
    std::set<std::string> names;
    DIR* dir = opendir("/tmp");
    if (dir == nullptr) return names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.rfind("Quivr_config.", 0) == 0 || name.rfind("Quivr_admin.", 0) == 0) names.insert(name);
    }
    closedir(dir);
    return names;
}

// The temporary topology files that came after `before` and stay. Other
// tests running at the same time make and remove such files in /tmp too:
// one that came during the run must go within 10 s to count as theirs.
std::set<std::string> temporaryTopologyFilesLeft(const std::set<std::string>& before) {
    std::set<std::string> left;
    qvharness::waitUntil([&] {
        left.clear();
        for (const std::string& name : temporaryTopologyFiles())
            if (before.count(name) == 0) left.insert(name);
        return left.empty();
    }, 10000);
    return left;
}

// What a run in the namespace left: its result, and the master file then.
struct Left {
    RunResult run;
    bool masterThere = false;
    std::string master;
    unsigned mode = 0;
};

class QvrConfigInitialiseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = DBTestEnvironment::fresh("sqlite");
        if (!db.skip.empty()) GTEST_SKIP() << db.skip;
        inst.reset(new TestInstallation("", "CLUSTER_NAME = blue\n"));
        config = inst->dir.path("Quivr_config");
    }
    void TearDown() override {
        setCfglocPath(nullptr);
        ConfigDatabase::terminateDBConnectionPool();
        if (db.skip.empty() && !db.kind.empty()) DBTestEnvironment::drop(db);
    }
    std::string location(const std::string& source) const { return "kind = sqlite\ndsn = " + source + "\n"; }

    // Runs `run` where /etc holds `master` (none when null, else with mode
    // `mode`) and the location file `cfgloc`.
    // `scratch` holds the namespace's upper layer (the installation's folder
    // when null).
    Left inNamespace(const char* master, unsigned mode, const std::string& cfgloc,
                     const std::function<RunResult()>& run, const ScratchDir* scratch = nullptr) {
        Left left;
        std::string why;
        RunResult packed;
        bool ran = withSystemMasterFile(
            scratch ? *scratch : inst->dir, master ? master : "",
            [&] {
                if (master == nullptr) unlink(MASTER);
                else chmod(MASTER, mode);
                RunResult r = run();
                struct stat st;
                std::string tail = "none";
                if (stat(MASTER, &st) == 0 && !S_ISREG(st.st_mode)) {
                    tail = "0000\n(not a file)";
                } else if (stat(MASTER, &st) == 0) {
                    char octal[16];
                    snprintf(octal, sizeof(octal), "%04o", (unsigned)(st.st_mode & 07777));
                    tail = std::string(octal) + "\n" + ScratchDir::readText(MASTER);
                }
                r.err = tail;  // the runs merge their standard error into out
                return r;
            },
            packed, why, {{"yorq/cfgloc", cfgloc, 0600}});
        if (!ran) {
            skipped = why;
            return left;
        }
        left.run = packed;
        if (packed.err != "none") {
            left.masterThere = true;
            size_t nl = packed.err.find('\n');
            left.mode = (unsigned)std::stoul(packed.err.substr(0, nl), nullptr, 8);
            left.master = packed.err.substr(nl + 1);
        }
        return left;
    }

    bool holdsConfiguration(const std::string& source) {
        std::vector<ConfigRow> rows;
        ConfigChange change;
        string errors;
        return ConfigDatabase::readConfigurationRows(source.c_str(), rows, change, errors) == 0 && !rows.empty();
    }

    TestDatabase db;
    std::unique_ptr<TestInstallation> inst;
    std::string config;
    std::string skipped;
};

TEST_F(QvrConfigInitialiseTest, AMasterFileMadeAnewStaysWhateverFollows) {
    Left made = inNamespace(nullptr, 0, location(db.dataSource),
                            [&] { return runWithInput({"-i", "-q", "-f", config}, ""); });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(0, made.run.status) << made.run.out;
    EXPECT_TRUE(contains(made.run.out, "Quiverstack tables are being created in the qvlite database.")) << made.run.out;
    EXPECT_TRUE(contains(made.run.out, "Initializing configuration data in the Quiverstack tables from the following "
                                       "file or files:\n" + config + "\n"))
        << made.run.out;
    EXPECT_TRUE(contains(made.run.out, "qvrconfig: The database initialization has completed.")) << made.run.out;
    ASSERT_TRUE(made.masterThere);
    EXPECT_EQ(replaced(fixture("Quivr.cfg.created"), "qvdsn", db.dataSource), made.master);
    EXPECT_EQ(0644u, made.mode);
    EXPECT_TRUE(holdsConfiguration(db.dataSource));

    // A database that cannot be reached: the file made stays.
    Left failed = inNamespace(nullptr, 0, location("qv_nowhere"),
                              [&] { return runWithInput({"-i", "-q", "-f", config}, ""); });
    EXPECT_EQ(255, failed.run.status) << failed.run.out;
    EXPECT_TRUE(contains(failed.run.out, "2544-001 Cannot connect to the database defined by the DSN stanza qv_nowhere"))
        << failed.run.out;
    EXPECT_TRUE(contains(failed.run.out, "qvrconfig: The database was not initialized.")) << failed.run.out;
    EXPECT_EQ(replaced(fixture("Quivr.cfg.created"), "qvdsn", "qv_nowhere"), failed.master);
}

TEST_F(QvrConfigInitialiseTest, AnExistingMasterFileIsRewrittenOrPutBackWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        std::string source;
        int status;
        const char* shown;
        bool rewritten;
    };
    const std::string original = fixture("Quivr.cfg.original");
    std::string faulty = inst->dir.write("Faulty_config", "CLUSTER_NAME = blue\nMAIL_TIME_LIMIT = soon\n");
    const Case cases[] = {
        {"quiet", {"-q"}, "", db.dataSource, 0, "The database initialization has completed.", true},
        {"answer n", {}, "n\n", db.dataSource, 0, "Continue? (y/n): ", false},
        {"input at its end", {}, "", db.dataSource, 0, "The database was not initialized.", false},
        {"maybe, then y", {}, "maybe\ny\n", db.dataSource, 0, "Continue? (y/n): Enter y or n: ", true},
        {"no database there", {"-q"}, "", "qv_nowhere", 255, "2544-001", false},
        {"a file the reader refuses", {"-q", "-f", faulty}, "", db.dataSource, 256 - 3,
         "2544-013 Configuration errors were found", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DBTestEnvironment::drop(db);
        db = DBTestEnvironment::fresh("sqlite");
        std::vector<std::string> args = {"-i", "-f", config};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Left left = inNamespace(original.c_str(), 0640, location(c.source), [&] { return runWithInput(args, c.input); });
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        EXPECT_EQ(c.status, left.run.status) << left.run.out;
        EXPECT_TRUE(contains(left.run.out, c.shown)) << left.run.out;
        EXPECT_EQ(c.rewritten ? replaced(fixture("Quivr.cfg.rewritten"), "qvdsn", c.source) : original, left.master);
        EXPECT_EQ(0640u, left.mode);
        EXPECT_EQ(c.rewritten, holdsConfiguration(db.dataSource));
    }
}

TEST_F(QvrConfigInitialiseTest, SigintWhileTheQuestionWaitsPutsTheFileBack) {
    const std::string original = fixture("Quivr.cfg.original");
    std::string topology = inst->dir.write("cluster.topo", fixture("cluster.topo"));
    std::set<std::string> before = temporaryTopologyFiles();
    Left left = inNamespace(original.c_str(), 0640, location(db.dataSource), [&] {
        return runWithInput({"-i", "-f", config, "-t", topology}, "", "Continue? (y/n): ");
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(1, left.run.status) << left.run.out;
    EXPECT_TRUE(contains(left.run.out, config + "\n" + topology + "\nContinue?")) << left.run.out;
    EXPECT_EQ(original, left.master);
    EXPECT_EQ(0640u, left.mode);
    EXPECT_EQ(std::set<std::string>(), temporaryTopologyFilesLeft(before)) << "the temporary topology files are removed";
    EXPECT_FALSE(holdsConfiguration(db.dataSource));
}

TEST_F(QvrConfigInitialiseTest, ADatabaseHoldingDataAsksFirst) {
    Left left = inNamespace(nullptr, 0, location(db.dataSource), [&] {
        RunResult first = runWithInput({"-i", "-q", "-f", config}, "");
        RunResult second = runWithInput({"-i", "-f", config}, "n\n");
        RunResult third = runWithInput({"-i", "-q", "-f", config}, "");
        second.out = std::to_string(first.status) + "\n" + first.out + "@@\n" + second.out + "@@@\n" + third.out;
        second.status = second.status * 1000 + third.status;
        return second;
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(0, left.run.status) << left.run.out << "(the second run's status by 1000, the third's)";
    EXPECT_EQ(0u, left.run.out.find("0\n")) << left.run.out;
    std::string second = left.run.out.substr(left.run.out.find("@@\n"));
    EXPECT_TRUE(contains(second, "The database specified, qvlite, already contains Quiverstack configuration data.\n"
                                 "Do you want to replace the Quiverstack configuration data? (y/n): "))
        << second;
    EXPECT_TRUE(contains(second, "qvrconfig: The database was not initialized.")) << second;
    EXPECT_FALSE(contains(second.substr(0, second.find("@@@\n")), "Continue?")) << second;
    // Quiet: the two notices, no question.
    std::string third = second.substr(second.find("@@@\n"));
    EXPECT_TRUE(contains(third, "The database specified, qvlite, already contains Quiverstack configuration data.\n"
                                "All configuration data in the Quiverstack tables is replaced.\n"
                                "Initializing configuration data in the Quiverstack tables from the following file or "
                                "files:\n" + config + "\n"))
        << third;
    EXPECT_TRUE(contains(third, "The database initialization has completed.")) << third;
}

TEST_F(QvrConfigInitialiseTest, RefusalsBeforeTheDatabase) {
    struct Case {
        const char* what;
        const char* master;
        std::vector<std::string> args;
        int uid;
        int status;
        const char* shown;
    };
    const Case cases[] = {
        {"not root", nullptr, {"-i", "-q", "-f", config}, NOBODY_UID, 255,
         "qvrconfig: 2539-615 The -i command must be run as root."},
        {"no file to store", "QuivrDB = qvlite\n", {"-i", "-q"}, -1, 0,
         "qvrconfig: 2544-012 No configuration files are found for initializing the database."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string master = c.master ? c.master : "";
        Left left = inNamespace(c.master, 0644, location(db.dataSource),
                                [&] { return runProgram(QVRCONFIG_PROGRAM, c.args, {"QUIVR_CONFIG="}, c.uid); });
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        EXPECT_EQ(c.status, left.run.status) << left.run.out;
        EXPECT_TRUE(contains(left.run.out, c.shown)) << left.run.out;
        EXPECT_EQ(c.master != nullptr, left.masterThere);
        if (c.master) {
            EXPECT_EQ(master, left.master);
        }
    }
}

// A master file that cannot be read whole is not rewritten from a part.
TEST_F(QvrConfigInitialiseTest, AMasterFileThatCannotBeReadIsLeftAlone) {
    ScratchDir own;  // its upper layer keeps the folder made there
    Left left = inNamespace("", 0644, location(db.dataSource), [&] {
        unlink(MASTER);
        mkdir(MASTER, 0755);
        RunResult r = runWithInput({"-i", "-q", "-f", config}, "");
        struct stat st;
        if (stat(MASTER, &st) != 0 || !S_ISDIR(st.st_mode)) r.status += 1000;
        return r;
    }, &own);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(1, left.run.status) << left.run.out << "(+1000: the folder was replaced)";
    EXPECT_TRUE(contains(left.run.out, "qvrconfig: 2512-030 Cannot stat file /etc/Quivr.cfg.")) << left.run.out;
    EXPECT_FALSE(holdsConfiguration(db.dataSource));
}

TEST_F(QvrConfigInitialiseTest, TheTopologyFileTakesPart) {
    std::string topology = inst->dir.write("cluster.topo", fixture("cluster.topo"));
    std::set<std::string> before = temporaryTopologyFiles();
    Left left = inNamespace(nullptr, 0, location(db.dataSource),
                            [&] { return runWithInput({"-i", "-q", "-f", config, "-t", topology}, ""); });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(0, left.run.status) << left.run.out;
    EXPECT_TRUE(contains(left.run.out, config + "\n" + topology + "\n")) << left.run.out;
    EXPECT_EQ(std::set<std::string>(), temporaryTopologyFilesLeft(before));
    std::vector<ConfigRow> rows;
    ConfigChange change;
    string errors;
    ASSERT_EQ(0, ConfigDatabase::readConfigurationRows(db.dataSource.c_str(), rows, change, errors)) << errors.c_str();
    bool region = false, setup = false;
    for (const ConfigRow& row : rows) {
        region = region || (row.kind == "region" && row.stanza == "qv-regions" && row.keyword == "ADAPTER_HEARTBEAT_INTERVAL" &&
                            row.value == "45");
        setup = setup || (row.kind == "config" && row.keyword == "SCHEDD_INTERVAL" && row.value == "60");
    }
    EXPECT_TRUE(region);
    EXPECT_TRUE(setup);
}

// PostgreSQL with the location file's login: the password reaches the
// database and nothing the command shows.
TEST_F(QvrConfigInitialiseTest, PostgreSQLWithTheLocationFilesLogin) {
    TestDatabase pg = DBTestEnvironment::fresh("postgresql", true);
    if (!pg.skip.empty()) GTEST_SKIP() << pg.skip;
    std::string cfgloc = "kind = postgresql\ndsn = " + pg.dataSource + "\nuser = " + pg.user +
                         "\npassword = " + pg.password + "\n";
    const std::string original = fixture("Quivr.cfg.original");
    Left left = inNamespace(original.c_str(), 0640, cfgloc,
                            [&] { return runWithInput({"-i", "-q", "-f", config}, ""); });
    if (!skipped.empty()) {
        DBTestEnvironment::drop(pg);
        GTEST_SKIP() << skipped;
    }
    EXPECT_EQ(0, left.run.status) << left.run.out;
    EXPECT_EQ(replaced(fixture("Quivr.cfg.rewritten"), "qvdsn", pg.dataSource), left.master);
    if (!pg.password.empty()) {
        EXPECT_FALSE(contains(left.run.out, pg.password));
    }
    std::string here = inst->dir.write("cfgloc-pg", cfgloc);
    chmod(here.c_str(), 0600);
    setCfglocPath(here.c_str());
    EXPECT_TRUE(holdsConfiguration(pg.dataSource));
    setCfglocPath(nullptr);
    DBTestEnvironment::drop(pg);
}

}  // namespace

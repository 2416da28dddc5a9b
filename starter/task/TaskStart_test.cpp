// A step's master task started by the real job manager code inside the
// test, as root for the owner nobody: what the child made of itself before
// its program ran (ids, limits, mask, nice value, groups, directory,
// standard files), its set-up failures over the step's real child socket to
// the starter's loop, and the privilege probe's verdict through the probe's
// stand-in.
#include <errno.h>
#include <sched.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SerialMgr.h"
#include "StarterInProcess.h"
#include "StarterInboundTransactions.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvStanza.h"
#include "config/StanzaTree.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/Machine.h"
#include "fwork/MachineQueue.h"
#include "job/ClusterInfo.h"
#include "job/CpuUsage.h"
#include "job/RSetReq.h"
#include "sdo/Element.h"
#include "util/BitVector.h"
#include "util/QvCpuSet.h"
#include "environment/Environment.h"
#include "status/StatusMgr.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "support/CapturePrinter.h"
#include "support/ScratchDir.h"
#include "support/WaitUntil.h"
#include "thread/SingleThread.h"
#include "thread/SynchronizationEvent.h"
#include "thread/Timer.h"
#include "util/ClusterMailer.h"
#include "util/LocalMailer.h"
#include "util/Printer.h"
#include "util/ProcessArgs.h"
#include "util/ProcessMgr.h"

namespace {

// Each test builds a one-step job with makeStep, lets the manager or the started child act on it,
// and reads the result back from files the program wrote, from the captured log and from the
// step's recorded state. The fixture, the manager and the starter object returned by testStarter()
// share pointers, so a row that makes a new step first takes its processes out of the list and
// deletes the old manager. Waiting for a child mostly means running the starter's loop, because
// the report of a failing child and its reaping are both handled there. Rows run in order in one
// process and often on the same paths.
const char* const STEP_ID = "hostA.3.0";

// A class stanza "<name>" with NICE `nice`, filed in the store.
void fileClass(const char* name, int nice) {
    // An ASSERT here leaves only this helper. A class that could not be filed is recorded as a
    // fatal failure, but the calling test carries on with its next line.
    Stanza read;
    read.kind = StanzaClass;
    read.values["NICE"].value = std::to_string(nice).c_str();
    QvStanza* stanza = QvConfig::add_stanza(name, QV_ClassType);
    ASSERT_NE(nullptr, stanza);
    stanza->initialize(read);
    stanza->rel_ref("test");
}

// The cluster's STARTER setting while it lives.
struct StarterSetting {
    // The cluster also gets the name "here", which the mail test compares with the submitting
    // cluster of a job. The destructor leaves no cluster set at all, rather than the one that was
    // set before, so two of these must not overlap.
    explicit StarterSetting(const std::string& path) {
        Stanza read;
        read.kind = StanzaCluster;
        read.values["STARTER"].value = path.c_str();
        read.values["CLUSTER_NAME"].value = "here";
        QvCluster* cluster = new QvCluster();
        cluster->initialize(read);
        QvConfig::set_this_cluster(cluster);
    }
    ~StarterSetting() { QvConfig::set_this_cluster(nullptr); }
};

// The serial manager with the set-up's end counted instead of run, so a
// probe's outcome shows without a master task, and the master task's exit
// left to the test, which reads the ended process.
class ProbeMgr : public SerialMgr {
public:
    explicit ProbeMgr(Job* job) : SerialMgr(job) {}
    // The answer 1 is passed on by prologsComplete when no probe is needed, which is how the
    // restart test tells that path from the 0 returned while a probe runs.
    int setupComplete() override {
        setup_completed++;
        return 1;
    }
    // Left empty so that the process object stays in the list after its exit. The tests read its
    // wait status and startup_failed from it, and then remove and delete it themselves.
    void masterTaskExit(StarterProcess*) override {}
    int setup_completed = 0;
};

// Tests that fork a task follow one order: makeStep, then the step's variables, then listen if the
// child must be able to report, then startMaster, finish and the checks. The process is taken out
// of the list and deleted before the manager is.
class TaskStartTest : public ::testing::Test {
public:
    void SetUp() override {
        // A skip returns from SetUp alone and TearDown still runs, so TearDown has to cope with a
        // manager that was never made. Derived fixtures must ask IsSkipped() before they go on.
        if (geteuid() != 0) GTEST_SKIP() << "a task takes its owner's identity as root";
        ASSERT_TRUE(nobodyIds(uid, gid));
        Starter::step_id = STEP_ID;
        capture = new CapturePrinter();
        printer = new QvPrinter(capture, D_ALWAYS | D_FULLDEBUG);
        Printer::setDefPrinter(printer);
        // The folders: the communication folder the owner reaches its
        // socket through, and the owner's initial directory.
        ASSERT_EQ(0, chmod(comm.root().c_str(), 0711));
        // The owner needs search permission on every folder above its initial directory. The mode
        // is set explicitly so that it does not depend on the one the scratch folder was made
        // with.
        ASSERT_EQ(0, chmod(home.root().c_str(), 0755));
        iwd = home.root() + "/iwd";
        ASSERT_EQ(0, mkdir(iwd.c_str(), 0755));
        // The folder was made by root. Without this change of owner the child, running as nobody,
        // could not create its output and error files in it.
        ASSERT_EQ(0, chown(iwd.c_str(), (uid_t)uid, (gid_t)gid));
        testStarter().comm = comm.root();
        testStarter().step_id_arg = STEP_ID;
        // Short delays keep tests with repeated attempts quick. The setting is static and outlives
        // the fixture, so TearDown sets 1000 and 60000 again.
        MachineQueue::setRetryDelays(1, 1);
        // Registers the handler that the child's failure report reaches through the loop. Reports
        // are taken from senders of the user kind, since the child has already given up root when
        // it sends one.
        testStarter().serve(StarterFailureCmd, "StarterFailure", CommandDriver<StartupFailureInboundTransaction>::run,
                            SENDER_USER);
        NetProcess::setLocalMachine(Machine::get_machine("hostA"));
    }
    void TearDown() override {
        // The starter's pointer is cleared before the manager is deleted, so nothing that runs
        // later can reach a dead manager through it. Tests that delete the manager themselves must
        // set mgr to null, or it would be deleted twice here.
        if (mgr != nullptr) testStarter().job_mgr = nullptr;
        delete mgr;
        mgr = nullptr;
        testStarter().job = nullptr;
        testStarter().listen_info.close();
        MachineQueue::setRetryDelays(1000, 60000);
        Printer::setDefPrinter(nullptr);
    }

    // The job of `owner` with one serial step whose master task has one
    // instance; its manager is the starter's.
    StepVars& makeStep(const char* owner = "nobody", int owner_uid = -1, int owner_gid = -1) {
        Job* job = oneMasterTaskJob(STEP_ID, owner, owner_uid >= 0 ? owner_uid : uid, owner_gid >= 0 ? owner_gid : gid,
                                    iwd, "/bin/sh", 0);
        job->submitHost("submithost");
        // The mail test formats this same number with ctime_r to build the expected "Submitted:"
        // line, so the two must change together.
        job->submitTime(1798452000);
        StepVars* vars = job->steps()->first()->stepVars();
        mgr = new ProbeMgr(job);
        testStarter().job = job;
        testStarter().job_mgr = mgr;
        return *vars;
    }
    // Opens the socket for the manager's current step, so it comes after makeStep. It must also
    // come before startMaster, because the child reports a failed set-up by connecting to that
    // path. A test that opens it closes listen_info again before listening for another step.
    void listen() {
        string msg;
        ASSERT_EQ(0, testStarter().childListenSocket(mgr->the_step, msg)) << msg.c_str();
    }

    // Starts the master task running `script` with /bin/sh as the owner;
    // it is in the manager's process list.
    TaskProcess* startMaster(const std::string& script) {
        TaskInstance* instance = mgr->master_task->getFirstTaskInstance();
        TaskProcess* p = new TaskProcess(StarterProcess::MASTER_TASK, mgr, instance);
        mgr->process_list.insert_last(p);
        // The strings live in the fixture because args holds bare pointers into them. A second
        // call replaces both vectors, so pointers from an earlier call must not be used after it.
        argv = {"/bin/sh", "-c", script};
        args.clear();
        for (const std::string& a : argv) args.push_back(a.c_str());
        // An argument vector for the exec family ends with a null pointer; without it the list
        // would be read past its end.
        args.push_back(nullptr);
        const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
        // EXPECT is used since ASSERT cannot be used in a function that returns a value. After a
        // failed start the process object is still returned, and it is finish that then shows the
        // outcome.
        EXPECT_EQ(0, p->setpenv(nullptr, 0, nullptr, "nobody", ProcessArgs::SPAWNPENV | ProcessArgs::SPAWNV,
                                const_cast<char**>(envp), const_cast<char**>(args.data())));
        return p;
    }
    // Runs the loop until `p` was reaped; its wait status.
    int finish(TaskProcess* p) {
        // The loop does the reaping, and pid() turning -1 is the sign that it has happened; only
        // then is the wait status meaningful. On a timeout the failure is recorded with the whole
        // log, and the status is returned as it stands.
        EXPECT_TRUE(LoopUntil([&] { return p->pid() == -1; }).run()) << capture->all();
        return p->waitStatus();
    }
    // The ended master task out of the list, the step's socket closed and
    // the manager gone, so the next row starts afresh.
    void endStep(TaskProcess* p) {
        // The process leaves the list before it is deleted, so the manager's destructor never sees
        // a dangling entry. The starter's job pointer is not touched here, and makeStep replaces
        // it in the next row.
        mgr->process_list.delete_elem(p);
        delete p;
        testStarter().listen_info.close();
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
    }
    std::string file(const std::string& name) { return ScratchDir::readText(iwd + "/" + name); }
    std::string shown() { return capture->all(); }
    // The state the step was ended in, "" while it goes on.
    std::string endedAs() {
        // Both a missing status record and one that is not terminated give "", so comparing with
        // "" says the step was not ended, without telling those two cases apart.
        Status* record = mgr->status_mgr->statusRec();
        return record != nullptr && record->isTerminated() ? record->stateName() : "";
    }

    int uid = -1, gid = -1;
    ScratchDir comm, home;
    std::string iwd;
    ProbeMgr* mgr = nullptr;
    CapturePrinter* capture = nullptr;
    QvPrinter* printer = nullptr;
    std::vector<std::string> argv;
    std::vector<const char*> args;
};

// The program's view of itself, one line each: "ids <real> <eff> <saved>
// <fs>", "gids ...", "umask", "nice", "groups", "pwd", then its limits.
const char* const REPORT =
    "grep -E '^(Uid|Gid):' /proc/self/status; echo umask=$(umask); "
    "echo nice=$(cut -d' ' -f19 /proc/self/stat); echo groups=$(id -G); echo pwd=$(pwd); "
    "grep -E '^Max (file size|core file size)' /proc/self/limits";

TEST_F(TaskStartTest, TheMasterTaskIsItsOwnerWithTheStepsLimitsMaskAndNice) {
    fileClass("quick", 0);
    fileClass("slow", 5);
    errno = 0;
    // A class's nice value is added to the one the starter already has, so the expectation is the
    // sum: a test running at 0 expects nice=5 for "slow", and one running at 2 expects nice=7.
    int own_nice = getpriority(PRIO_PROCESS, 0);
    struct Row {
        const char* what;
        const char* job_class;
        const char* mask;
        long long fsize_hard, fsize_soft;  // -1: the step gives none
        int nice;
        const char* mask_shown;
        const char* fsize_shown;
    } rows[] = {
        {"below the system's limit", "quick", "----W--W-", 2048000, 1024000, 0, "umask=0022",
         "Max file size             1024000              2048000              bytes"},
        {"no step limit", "slow", "RWXRWXRWX", -1, -1, 5, "umask=0777",
         "Max file size             unlimited            unlimited            bytes"},
        {"lower case counts for nothing", "quick", "rwxrwxrwx", 4096, -1, 0, "umask=0000",
         "Max file size             4096                 4096                 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StepVars& vars = makeStep();
        vars.jobClass(row.job_class);
        vars.umask(row.mask);
        // Set in every row, even with -1 for both, so that the "no step limit" row goes through
        // the same call and shows how -1 is treated.
        vars.limit(StepVars::FILE_LIMIT).set(QvLimit::LIMIT_FILE, row.fsize_hard, row.fsize_soft);
        TaskProcess* p = startMaster(REPORT);
        int status = finish(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown() << file("err");
        std::string report = file("out");
        std::string id = std::to_string(uid), group = std::to_string(gid);
        EXPECT_NE(std::string::npos, report.find("Uid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n")) << report;
        EXPECT_NE(std::string::npos, report.find("Gid:\t" + group + "\t" + group + "\t" + group + "\t" + group + "\n"))
            << report;
        EXPECT_NE(std::string::npos, report.find(std::string(row.mask_shown) + "\n")) << report;
        EXPECT_NE(std::string::npos, report.find("nice=" + std::to_string(own_nice + row.nice) + "\n")) << report;
        EXPECT_NE(std::string::npos, report.find("groups=" + group)) << report;
        EXPECT_NE(std::string::npos, report.find("pwd=" + iwd + "\n")) << report;
        EXPECT_NE(std::string::npos, report.find(row.fsize_shown)) << report;
        // Raised to unlimited first; the step gives no core limit.
        EXPECT_NE(std::string::npos, report.find("Max core file size        unlimited            unlimited")) << report;
        // This test opens no socket, so it clears up by hand instead of calling endStep. The order
        // is the same: process out of the list, process deleted, manager deleted, starter's
        // pointer cleared.
        mgr->process_list.delete_elem(p);
        delete p;
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
    }
}

// The nine places are read, write and execute for owner, group and others, from 0400 down to 0001.
// In "----W--W-" place 4 gives 020 and place 7 gives 002, hence 022. "XRWXWRXRW"-like shifted text
// sets nothing, because a letter counts only in its own place; a short text sets just its leading
// places, and letters after the ninth are ignored.
TEST(UmaskTextTest, OnlyTheUpperCaseLetterOfEachPlaceSetsItsBit) {
    struct Row {
        const char* text;
        mode_t mask;
    } rows[] = {
        {"----W--W-", 022}, {"----w--w-", 0},   {"R--R--R--", 0444}, {"-W--W--W-", 0222},
        {"--X--X--X", 0111}, {"RWXRWXRWX", 0777}, {"XRWXRWXRW", 0},    {"RWX", 0700},
        {"", 0},            {"RWXRWXRWXRWX", 0777},
    };
    for (const Row& row : rows) EXPECT_EQ(row.mask, JobMgr::umaskOf(row.text)) << row.text;
}

TEST_F(TaskStartTest, TheStandardFilesAndTheFailuresTheyReportToTheStarter) {
    std::string elsewhere = home.root() + "/abs";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0777));
    std::string locked = home.root() + "/locked";
    // Owned by root with mode 0700, so nobody cannot enter it and the child's chdir fails, while
    // the output files of that row still lie in the ordinary initial directory.
    ASSERT_EQ(0, mkdir(locked.c_str(), 0700));
    struct Row {
        const char* what;
        std::string input, output, error, dir;
        bool restart;
        const char* out_text;  // "": no output file expected to change
        const char* err_text;
        std::string failure;  // the text childStartupFailure logs
        int tasks_started;
        // The same missing input ends the step REJECTED when one task was started and REMOVED when
        // two were. The two rows differ only in tasks_started, so they pin down what that count
        // decides.
        const char* end;  // the state the step is ended in
    } rows[] = {
        {"relative names, truncated", "/dev/null", "out", "err", iwd, false, "one\nthree\n", "two\n", "", 1, ""},
        {"absolute names", "/dev/null", elsewhere + "/o", elsewhere + "/e", iwd, false, "one\nthree\n", "two\n", "",
         1, ""},
        {"error file is the output file", "/dev/null", "out", "out", iwd, false, "one\ntwo\nthree\n", nullptr, "", 1,
         ""},
        {"restart appends", "/dev/null", "out", "err", iwd, true, "old\none\nthree\n", "old\ntwo\n", "", 1, ""},
        {"missing input", "missing", "out", "err", iwd, false, nullptr, nullptr,
         "Cannot open file " + iwd + "/missing in mode 0. errno=2 [No such file or directory]", 1, "REJECTED"},
        {"missing input after two tasks started", "missing", "out", "err", iwd, false, nullptr, nullptr,
         "Cannot open file " + iwd + "/missing in mode 0. errno=2 [No such file or directory]", 2, "REMOVED"},
        {"initial directory out of reach", "/dev/null", "out", "err", locked, false, nullptr, nullptr,
         "Cannot chdir to initial working directory, " + locked + ", on", 1, "REJECTED"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The log is emptied for each row because the checks below count exact occurrences; lines
        // from an earlier row would be counted too.
        capture->clear();
        StepVars& vars = makeStep();
        vars.initialDir(row.dir.c_str());
        vars.input(row.input.c_str());
        vars.output(row.output.c_str());
        vars.error(row.error.c_str());
        vars.umask("----W--W-");
        // Both the restart flag and a checkpoint value of 0 are set for this row. The files must
        // then be opened for append: "old" stays in front of the new lines, where the other
        // successful rows lose it to truncation.
        if (row.restart) {
            vars.flags(StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT);
            vars.checkpoint(0);
        }
        std::string out_path = row.output[0] == '/' ? row.output : iwd + "/" + row.output;
        std::string err_path = row.error[0] == '/' ? row.error : iwd + "/" + row.error;
        // Each file starts with "old" and belongs to the owner, so the child can open it. That
        // text tells three outcomes apart: gone after a truncating open, kept in front after an
        // append, and left alone when the set-up failed. When both names are the same file it is
        // simply written twice.
        for (const std::string& path : {out_path, err_path}) {
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(nullptr, f);
            fputs("old\n", f);
            fclose(f);
            chown(path.c_str(), (uid_t)uid, (gid_t)gid);
        }
        mgr->status_mgr->tasks_started = row.tasks_started;
        listen();
        TaskProcess* p = startMaster("echo one; echo two >&2; echo three");
        int status = finish(p);
        if (row.failure.empty()) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown();
            EXPECT_EQ(row.out_text, ScratchDir::readText(out_path));
            // A null err_text marks the row where the error file is the output file. Its expected
            // text "one, two, three" in order also shows that neither stream overwrote the other.
            if (row.err_text != nullptr) {
                EXPECT_EQ(row.err_text, ScratchDir::readText(err_path));
            }
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status << shown();
            // pid() is -1 by now, since finish waited for just that, so the log line is matched
            // with startedPid(), which keeps the number the child had.
            std::string line = "Start-up of program (" + std::to_string(p->startedPid()) + ") failed: ";
            EXPECT_EQ(1, capture->count(line)) << shown();
            // In that line and in the step's error.
            EXPECT_EQ(2, capture->count(row.failure)) << shown();
            EXPECT_TRUE(p->startup_failed);
            EXPECT_EQ(row.end, endedAs()) << shown();
            // The missing input has to be found before the output file is opened for truncation;
            // otherwise a step that never ran would have emptied the owner's earlier output.
            EXPECT_EQ("old\n", ScratchDir::readText(out_path)) << "nothing was run";
        }
        endStep(p);
    }
}

// A peer on the step's socket path that takes each connection and closes
// it at once, counting them, until stopped.
class Slammer {
public:
    explicit Slammer(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        snprintf(at.sun_path, sizeof(at.sun_path), "%s", path.c_str());
        unlink(path.c_str());
        // Connecting to a Unix socket needs write permission on its path, and the child connects
        // as nobody, hence the mode 0777. A failure of any of the three calls leaves bound false,
        // and the accept in the thread then fails and ends it.
        bound = bind(fd, reinterpret_cast<struct sockaddr*>(&at), sizeof(at)) == 0 && chmod(path.c_str(), 0777) == 0 &&
                ::listen(fd, 8) == 0;
        worker = std::thread([this] {
            for (;;) {
                int c = accept(fd, nullptr, nullptr);
                if (c < 0 || stopping) {
                    if (c >= 0) close(c);
                    return;
                }
                // Counted before the close, so the count is already up when the child sees the
                // connection end and tries again or exits.
                accepted++;
                close(c);
            }
        });
    }
    ~Slammer() {
        // The flag is set first, then the shutdown wakes the thread out of accept, which closing
        // the descriptor alone would not reliably do. The descriptor is closed only after the
        // join, so the thread cannot call accept on a number that was given to some other file.
        stopping = true;
        shutdown(fd, SHUT_RDWR);
        worker.join();
        close(fd);
    }
    int fd = -1;
    bool bound = false;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::thread worker;
};

TEST_F(TaskStartTest, AReportTheStarterNeverAnswersIsTriedThreeTimes) {
    StepVars& vars = makeStep();
    // A missing input file is an easy way to make the child's set-up fail, so that it has
    // something to report.
    vars.input("missing");
    std::string path = comm.root() + "/.slammed";
    Slammer peer(path);
    ASSERT_TRUE(peer.bound);
    // The child takes the path to report to from the starter, so this points it at the peer and no
    // listen() is called. It must be set before the child is forked.
    testStarter().child_unix_path = path.c_str();
    TaskProcess* p = startMaster("true");
    int status = finish(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(3, peer.accepted.load());
    mgr->process_list.delete_elem(p);
    delete p;
}

// A child of the test that reports a start-up failure as `as_uid` (-1:
// root) and ends; its wait status.
int reportFrom(JobMgr* mgr, int as_uid, int as_gid) {
    pid_t child = fork();
    if (child == 0) {
        // Groups go first, then the group id, then the user id: after setuid the process no longer
        // has the right to change the others. Exit code 7 separates a failed change of identity
        // from the 255 the callers expect of startupFailure.
        if (as_uid >= 0 && (setgroups(0, nullptr) != 0 || setgid((gid_t)as_gid) != 0 || setuid((uid_t)as_uid) != 0))
            _exit(7);
        string message = "the test's failure\n";
        mgr->startupFailure(message, testStarter().childUnixPath().c_str());
    }
    int status = -1;
    // The starter's loop in this same process must answer the child, so the parent polls with
    // WNOHANG while running the loop. A blocking waitpid here would leave both sides waiting for
    // each other. On a timeout the child is killed and reaped, and -1 is returned, which no caller
    // takes for an exit with 255.
    if (!LoopUntil([&] { return waitpid(child, &status, WNOHANG) == child; }).run()) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return status;
}

TEST_F(TaskStartTest, AReportOfAnotherProcessIsAnsweredAndOneOfAnotherUserRefused) {
    makeStep();
    listen();
    // Not a process of the step: answered at once, so one attempt.
    int status = reportFrom(mgr, uid, gid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    EXPECT_EQ(1, capture->count("Received startup failure message from child starter, pid=")) << shown();
    EXPECT_EQ(0, capture->count("Start-up of")) << shown();
    EXPECT_EQ("", endedAs()) << shown();
    // The second step needs a manager and a socket of its own, so the first manager is deleted and
    // the first socket closed before makeStep and listen are called again.
    delete mgr;
    testStarter().listen_info.close();

    // The step of daemon (uid 1): nobody's report is refused, unread.
    capture->clear();
    makeStep("daemon", 1, 1);
    listen();
    // Reachable by nobody, so that the starter itself must refuse it.
    ASSERT_EQ(0, chmod(testStarter().childUnixPath().c_str(), 0777));
    status = reportFrom(mgr, uid, gid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    // At least one refusal is asked for, not exactly one: a report that gets no answer is sent
    // again, as the three-attempts test shows, so the line may appear more than once.
    EXPECT_LE(1, capture->count("from uid " + std::to_string(uid) + " refused: not the step's owner.")) << shown();
    EXPECT_EQ(0, capture->count("Received startup failure message")) << shown();
}

// The probe's stand-in installed as "privprobe" beside a starter path of
// the test's.
class CheckPrivTest : public TaskStartTest {
public:
    void SetUp() override {
        TaskStartTest::SetUp();
        // The base SetUp returns to here even after a skip or a fatal failure, so both are checked
        // before anything is built on the folders and ids it prepares.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(0, chmod(bin.root().c_str(), 0755));
        ASSERT_EQ(0, symlink(QV_FAKE_PRIVPROBE, bin.path("privprobe").c_str()));
        // No file of this name is made. Only the folder part matters, as the probe is looked for
        // beside the configured starter.
        setting.reset(new StarterSetting(bin.path("Quivr_starter")));
        record = home.root() + "/record";
        FILE* f = fopen(record.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fclose(f);
        ASSERT_EQ(0, chmod(record.c_str(), 0666));
        setenv("QV_FAKE_PRIVPROBE_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QV_FAKE_PRIVPROBE_RECORD");
        unsetenv("QV_FAKE_PRIVPROBE_EXIT");
        unsetenv("QV_FAKE_PRIVPROBE_TEXT");
        setting.reset();
        TaskStartTest::TearDown();
    }
    ScratchDir bin;
    std::unique_ptr<StarterSetting> setting;
    std::string record;
};

TEST_F(CheckPrivTest, TheProbesExitDecidesTheSetUp) {
    std::string long_text(600, 'x');
    // Every fiftieth character is replaced by a letter, from 'a' at 0 and 'b' at 50 up to 'l' at
    // 550. In a run of plain x's a lost or swapped piece of equal length could not be told from
    // the right text.
    for (int i = 0; i < 600; i += 50) long_text[i] = (char)('a' + i / 50);
    struct Row {
        const char* exit;
        std::string text;
        std::string message;  // what the step ends with ("" : set-up completes)
    } rows[] = {
        {"0", "", ""},
        {"1", "ignored", "Cannot set user credentials.\n"},
        {"2", "ignored", "Unable to validate privileges for stdio.\n"},
        {"255", "in: no such file\n", "Cannot open stdin file. in: no such file\n"},
        {"254", "out: denied\n", "Cannot open stdout file. out: denied\n"},
        {"253", "err: denied\n", "Cannot open stderr file. err: denied\n"},
        {"128", "odd\n", "Unable to validate privileges for stdio.\n"},
        {"KILL", "", "Unable to validate privileges for stdio.\n"},
        {"254", long_text, "Cannot open stdout file. " + long_text + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.exit) + " " + row.text.substr(0, 20));
        capture->clear();
        StepVars& vars = makeStep();
        vars.umask("----W--W-");
        vars.input("in");
        setenv("QV_FAKE_PRIVPROBE_EXIT", row.exit, 1);
        setenv("QV_FAKE_PRIVPROBE_TEXT", row.text.c_str(), 1);
        // The 0 means the probe was started and the verdict is still to come. The two checks that
        // follow run before the loop does, so they show the text was read during this call while
        // the process is still waiting to be reaped.
        ASSERT_EQ(0, mgr->prologsComplete()) << shown();
        EXPECT_EQ(row.text, mgr->message_buffer.c_str()) << "read whole before the exit";
        ASSERT_EQ(1, mgr->process_list.size());
        // The manager takes the probe out of the list itself once it is reaped, unlike a master
        // task in these tests, so there is no process to delete here.
        EXPECT_TRUE(LoopUntil([&] { return mgr->process_list.size() == 0; }).run()) << shown();
        if (row.message.empty()) {
            EXPECT_EQ(1, mgr->setup_completed) << shown();
            EXPECT_EQ("", endedAs()) << shown();
        } else {
            EXPECT_EQ("REJECTED", endedAs()) << shown();
            EXPECT_EQ(1, capture->count(row.message)) << shown();
        }
        if (std::string(row.exit) == "KILL") {
            EXPECT_EQ(1, capture->count("The privprobe program exited with signal 9.")) << shown();
        }
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
    }
    // Every probe ran as the owner with the step's mask and its files.
    std::string id = std::to_string(uid);
    // Only "in" is set by the rows; "out" and "err" are the names the step was made with. The mask
    // 022 is what "----W--W-" comes to.
    std::string expected = "uid=" + id + "," + id + "," + id + " umask=022 args=privprobe|" + iwd + "|in|out|err|\n";
    std::string runs = ScratchDir::readText(record);
    size_t count = 0;
    // The record is not emptied between rows, so the number of matches must equal the number of
    // rows. A probe run with other ids, mask or files would leave the count short.
    for (size_t at = runs.find(expected); at != std::string::npos; at = runs.find(expected, at + 1)) count++;
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), count) << runs;
}

TEST_F(CheckPrivTest, ARestartFromACheckpointRunsNoProbe) {
    StepVars& vars = makeStep();
    vars.flags(StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT);
    // No probe stands between this call and setupComplete, so its answer 1 comes straight back and
    // no loop has to run.
    EXPECT_EQ(1, mgr->prologsComplete()) << "setupComplete's answer";
    EXPECT_EQ(0, mgr->process_list.size());
    EXPECT_EQ(1, mgr->setup_completed) << shown();
    EXPECT_EQ("", ScratchDir::readText(record));
}

TEST_F(TaskStartTest, TheStartMailHeader) {
    // Needed for its cluster name "here": a job whose submitting cluster has that name is treated
    // as local. The starter path plays no part.
    StarterSetting here("/unused/Quivr_starter");
    struct Row {
        const char* what;
        const char* notify;
        const char* submitting_cluster;
        const char* to;  // "" : the forwarding mailer
    } rows[] = {
        {"local", "", "", "To: nobody@submithost\n"},
        {"local, notify user", "alice", "", "To: alice\n"},
        {"from this cluster", "", "here", "To: nobody@submithost\n"},
        {"from another cluster", "", "there", ""},
    };
    char when[64];
    time_t queued = 1798452000;
    // The text ends with a newline of its own, which is why the expected body below adds none
    // after it.
    ctime_r(&queued, when);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        capture->clear();
        StepVars& vars = makeStep();
        vars.notifyUser(row.notify);
        // Without cluster information the job counts as local. With it, the name decides: "here"
        // still mails nobody@submithost although the submitting user is carol, and only "there" is
        // forwarded to carol.
        if (*row.submitting_cluster) {
            ClusterInfo* info = new ClusterInfo();
            info->submittingCluster(row.submitting_cluster);
            info->submittingUser("carol");
            mgr->the_job->clusterInfo(info);
        }
        Mailer* mail = mgr->startupMailHeader();
        // The type of mailer is the result being tested: the cast gives null for a forwarding
        // mailer, and the last row expects exactly that.
        LocalMailer* local = dynamic_cast<LocalMailer*>(mail);
        if (*row.to) {
            ASSERT_NE(nullptr, local);
            std::string text = local->message().c_str();
            EXPECT_NE(std::string::npos, text.find(row.to)) << text;
            EXPECT_NE(std::string::npos, text.find("Subject: job1\n")) << text;
            std::string body = std::string("\nQuiverstack Job Step: ") + STEP_ID + "\nYour job step, \"" + STEP_ID +
                               "\" has started.\n\nStarter Information:\n        Submitted: " + when;
            EXPECT_NE(std::string::npos, text.find(body)) << text;
        } else {
            EXPECT_EQ(nullptr, local);
            // Without the framework's relay the forwarding mailer says where
            // the mail was for (with it, it goes to the job's schedd).
            ClusterMailer::Relay installed = ClusterMailer::relay.exchange(nullptr);
            EXPECT_EQ(-1, mail->send());
            ClusterMailer::relay.store(installed);
            EXPECT_EQ(1, capture->count("ForwardMailer: Mail \"job1\" to carol@submithost of cluster there not sent"))
                << shown();
        }
        delete mail;
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
    }
}

TEST_F(TaskStartTest, TheSerialManagersStartMailAndCheckpointVariables) {
    makeStep();
    Mailer* mail = mgr->startupMail();
    LocalMailer* local = dynamic_cast<LocalMailer*>(mail);
    ASSERT_NE(nullptr, local);
    std::string text = local->message().c_str();
    // The machine here is known by name only, so the architecture and operating system lines are
    // expected with nothing after their colons.
    EXPECT_NE(std::string::npos, text.find("\n       Executable: /bin/sh\n    Job Step Type: NonParallel\n"
                                           "     Machine Name: hostA\n     Architecture: \n Operating System: \n"))
        << text;
    delete mail;

    struct Row {
        int checkpoint;
        const char* state;
        bool file;
    } rows[] = {{StepVars::CHECKPOINT_NO, "MP_CHECKPOINT=no", false}, {0, "MP_CHECKPOINT=yes", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        // In the first round this frees the manager used for the mail above, later the one of the
        // row before. makeStep then replaces the stale pointers in the fixture and the starter.
        delete mgr;
        StepVars& vars = makeStep();
        vars.checkpoint(row.checkpoint);
        vars.ckptFile("/ckpt/file");
        mgr->setCkptVars();
        string* state = mgr->environment->findUserVar("MP_CHECKPOINT");
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(row.state, *state);
        EXPECT_EQ(row.file, mgr->environment->findUserVar("QUIVR_CKPT_FILE") != nullptr);
    }
}

TEST_F(TaskStartTest, TerminatingASerialStepSignalsItsMasterTasksGroup) {
    makeStep();
    std::string pidfile = home.root() + "/grandchild";
    // The script runs as nobody and must create the pid file in this folder, which SetUp left
    // writable by root alone.
    ASSERT_EQ(0, chmod(home.root().c_str(), 0777));
    // The shell starts a background sleep and waits for it, so the group has two members.
    // Signalling the shell alone would end it but leave the sleep running, and that is the
    // difference the test looks for.
    TaskProcess* p = startMaster("sleep 30 & echo $! > " + pidfile + "; wait");
    int grandchild = 0;
    // The file may exist before the number is in it; atoi gives 0 for empty text and the wait goes
    // on. Signalling before the background process exists would prove nothing about the group.
    ASSERT_TRUE(qvharness::waitUntil(
        [&] {
            grandchild = atoi(ScratchDir::readText(pidfile).c_str());
            return grandchild > 0;
        },
        10000));
    mgr->terminateTasks(SIGTERM);
    int status = finish(p);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The sleep is no child of the test, so it cannot be waited for. It is polled with signal 0,
    // which succeeds until the process has ended and been reaped by whoever inherited it from the
    // dead shell, hence the wait.
    EXPECT_TRUE(qvharness::waitUntil([&] { return kill(grandchild, 0) != 0; }, 10000)) << "the whole group";
    EXPECT_EQ(1, capture->count("Sending signal 15 to the serial process (" + std::to_string(p->startedPid()) + ")"));

    // No master task in the list: nobody is signalled.
    mgr->process_list.delete_elem(p);
    capture->clear();
    mgr->terminateTasks(SIGTERM);
    EXPECT_EQ(0, capture->count("Sending signal")) << shown();
    delete p;
}

TEST_F(TaskStartTest, AnEmptyErrorFileIsRemovedAsTheOwner) {
    std::string closed = home.root() + "/closed";
    ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
    struct Row {
        const char* what;
        std::string error;  // relative names are in the initial directory
        const char* content;
        int flags;
        bool kept;
        const char* line;
    } rows[] = {
        {"empty", "err", "", 0, false, "cleanupStdErr: removing "},
        {"not empty", "err", "text\n", 0, true, nullptr},
        {"restart", "err", "", StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT, true, nullptr},
        {"out of the owner's reach", closed + "/err", "", 0, true, "cleanupStdErr: cannot stat "},
        {"/dev/null", "/dev/null", nullptr, 0, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        capture->clear();
        // The first round has no manager yet, and deleting a null pointer does nothing.
        delete mgr;
        StepVars& vars = makeStep();
        vars.error(row.error.c_str());
        vars.flags(row.flags);
        std::string path = row.error[0] == '/' ? row.error : iwd + "/" + row.error;
        if (row.content != nullptr) {
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(nullptr, f);
            fputs(row.content, f);
            fclose(f);
            chown(path.c_str(), (uid_t)uid, (gid_t)gid);
        }
        mgr->cleanupStdErr();
        struct stat st;
        // The test looks as root, so it sees the file in the closed folder as well. For /dev/null
        // this same call fills st for the device check that follows.
        EXPECT_EQ(row.kept, stat(path.c_str(), &st) == 0);
        if (row.content == nullptr) {
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << "left as it is";
        }
        if (row.line != nullptr) {
            EXPECT_EQ(1, capture->count(row.line + path)) << shown();
        } else {
            EXPECT_EQ(0, capture->count("cleanupStdErr")) << shown();
        }
        // The clean-up takes the owner's effective id for its work. If it were not given back, the
        // later steps of this root process would fail in ways hard to trace.
        EXPECT_EQ(0u, geteuid()) << "the owner's id undone";
        // Only what the row wrote goes: never a file it did not make.
        if (row.content != nullptr) unlink(path.c_str());
    }
}

TEST_F(TaskStartTest, ResourceSetsHoldTheInstancesCpusUntilASerialStepEnds) {
    if (QvCpuSet::hierarchy().empty()) GTEST_SKIP() << "no cgroup v1 cpuset hierarchy on this machine";
    cpu_set_t mine;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(mine), &mine));
    int cpu = -1;
    // Takes the lowest processor this process may use. A fixed number such as 0 could lie outside
    // the test's own affinity, and a set holding it could not be used.
    for (int c = 0; c < CPU_SETSIZE && cpu < 0; c++)
        if (CPU_ISSET(c, &mine)) cpu = c;
    ASSERT_GE(cpu, 0);
    struct Row {
        const char* what;
        int mode;
        int support;
        bool cpus;
        bool made, kept;
    } rows[] = {
        {"serial", Step::SERIAL, RSetReq::RSET_CONSUMABLE_CPUS, true, true, false},
        {"parallel", Step::PARALLEL, RSetReq::RSET_MCM_AFFINITY, true, true, true},
        {"no support", Step::SERIAL, RSetReq::RSET_NONE, true, false, false},
        {"no processors", Step::SERIAL, RSetReq::RSET_CONSUMABLE_CPUS, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        delete mgr;
        makeStep();
        mgr->the_step->insert(QV_VarStepParallelMode, Element::allocate_int(row.mode));
        listen();
        TaskInstance* instance = mgr->master_task->getFirstTaskInstance();
        // The vector needs room up to and including the chosen index: for processor 3 it has four
        // bits, and only the last is set.
        BitVector cpus(cpu + 1);
        if (row.cpus) cpus.set(cpu);
        instance->cpuUsage(new CpuUsage(cpus));
        string names;
        // Setting up answers 0 also when no set is needed; names then stays empty, and that is how
        // the cases differ.
        ASSERT_EQ(0, instance->setupRSet(STEP_ID, row.support, names));
        std::string set = QvCpuSet::hierarchy().c_str() + std::string("/") + STEP_ID + ".0";
        struct stat st;
        EXPECT_EQ(row.made, stat(set.c_str(), &st) == 0);
        EXPECT_EQ(row.made ? std::string(STEP_ID) + ".0" : std::string(), names.c_str());
        if (row.made) {
            // The master task runs in it: its affinity is the one processor.
            TaskProcess* p = startMaster("grep Cpus_allowed_list /proc/self/status");
            EXPECT_EQ(0, finish(p));
            EXPECT_EQ("Cpus_allowed_list:\t" + std::to_string(cpu) + "\n", file("out"));
            // The task has ended before the set is freed below. A cpuset that still holds a
            // process cannot be removed.
            mgr->process_list.delete_elem(p);
            delete p;
        }
        // The name of the set is handed to the status manager before the clean-up runs, as
        // setupRSet only returned it to this test.
        mgr->status_mgr->rsetAllocated(names);
        mgr->cleanupTaskProcessAttrs();
        EXPECT_EQ(row.kept, stat(set.c_str(), &st) == 0);
        // Takes away the set the parallel row leaves behind, so that the next row and the next run
        // do not find one already there. In the other rows it is already gone.
        QvCpuSet::freeCpuSet(string(STEP_ID) + ".0");
        testStarter().listen_info.close();
    }
}

}  // namespace

// The set-up's ends: a root credential is refused before anything runs;
// the master task runs its program, whatever its path holds, as the owner
// in the initial directory under the step's shell.
TEST_F(TaskStartTest, ARootCredentialIsRefusedBeforeAnyPrologRuns) {
    makeStep("root", 0, 0);
    // The check has to come before the prologs since those run programs. The 1 says that the job
    // was not started, and the empty process list below agrees.
    EXPECT_EQ(1, mgr->runJob());
    EXPECT_EQ("REJECTED", endedAs()) << shown();
    EXPECT_EQ(1, capture->count("Cannot run a job for root, uid=0, gid=0.")) << shown();
    EXPECT_EQ(0, capture->count("Prolog")) << shown();
    EXPECT_EQ(0, mgr->process_list.size());
}

// A path with a blank and a quote is one word: the program it names runs,
// and no other; the arguments are the owner's shell text.
TEST_F(TaskStartTest, TheProgramPathIsOneWordAndTheShellDefaultsToSh) {
    struct Row {
        const char* shell;
        const char* file;
        const char* expected_shell;
    } rows[] = {{"", "run me", "/bin/sh"}, {"/bin/bash", "it's; touch gotcha", "/bin/bash"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        CapturedDefault log(D_ALWAYS | D_JOB);
        StepVars& vars = makeStep();
        vars.checkpoint(StepVars::CHECKPOINT_NO);  // run from where it was staged
        // The owner's arguments are split by the shell: the quoted part stays together, so the
        // script sees two arguments and prints "2 a|b c".
        mgr->master_task->taskVars()->execArgs("a 'b c'");
        vars.shell(row.shell);
        listen();
        std::string path = home.root() + "/" + row.file;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // and no longer open for writing when it is run.
        std::ofstream(path) << "#!/bin/sh\necho \"$(id -u) $(pwd) $# $1|$2\"\n";
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
        mgr->long_name = path.c_str();
        ASSERT_EQ(0, mgr->runMaster()) << log.log().all();
        ASSERT_EQ(1, mgr->process_list.size());
        // The cursor starts at null, so next() gives the first entry, which is the one the size
        // check above has just established.
        UiList<StarterProcess>::cursor_t c = nullptr;
        TaskProcess* process = static_cast<TaskProcess*>(mgr->process_list.next(c));
        EXPECT_EQ(process, mgr->master_task->getFirstTaskInstance()->taskProcess());
        EXPECT_TRUE(LoopUntil([&] { return process->pid() == -1; }).run()) << log.log().all();
        EXPECT_EQ(0, process->waitStatus()) << ScratchDir::readText(iwd + "/err");
        std::string out = ScratchDir::readText(iwd + "/out");
        EXPECT_EQ(0u, out.find(std::to_string(uid) + " " + iwd + " 2 a|b c\n")) << out;
        EXPECT_EQ(1, log.log().count(std::string("Using setpenv to start task, \"") + row.expected_shell + " -c exec '"))
            << log.log().all();
        EXPECT_NE(0, access((home.root() + "/gotcha").c_str(), F_OK));
        EXPECT_NE(0, access((iwd + "/gotcha").c_str(), F_OK));
        endStep(process);
        testStarter().job = nullptr;
    }
}

// The execute directory is everyone's: a run directory already there is
// taken only when it is the owner's own private directory, and the starter
// is itself again however the staging ends.
TEST_F(TaskStartTest, AnExistingRunDirectoryMustBeTheOwnersOwn) {
    ScratchDir execute;
    ASSERT_EQ(0, chmod(execute.root().c_str(), 01777));
    // The cluster is built by hand here because StarterSetting has no EXECUTE value, and the run
    // directory is made below that folder under the step's id.
    Stanza read;
    read.kind = StanzaCluster;
    read.values["CLUSTER_NAME"].value = "here";
    read.values["EXECUTE"].value = execute.root().c_str();
    QvCluster* cluster = new QvCluster();
    cluster->initialize(read);
    QvConfig::set_this_cluster(cluster);
    const std::string run = execute.root() + "/" + STEP_ID;
    const std::string other = execute.root() + "/elsewhere";
    struct Row {
        const char* name;
        std::function<void()> prepare;
        const char* message;
        bool reused;
    } rows[] = {
        {"a link to the owner's directory",
         [&] {
             ASSERT_EQ(0, mkdir(other.c_str(), 0700));
             ASSERT_EQ(0, chown(other.c_str(), (uid_t)uid, (gid_t)gid));
             ASSERT_EQ(0, symlink(other.c_str(), run.c_str()));
         },
         "Cannot create the run directory", false},
        {"another user's directory", [&] { ASSERT_EQ(0, mkdir(run.c_str(), 0700)); },
         "Cannot create the run directory", false},
        {"the owner's, writable by all",
         [&] {
             ASSERT_EQ(0, mkdir(run.c_str(), 0700));
             ASSERT_EQ(0, chown(run.c_str(), (uid_t)uid, (gid_t)gid));
             // The mode is set in a separate call because mkdir's mode is cut down by the umask of
             // the process and might not come out as 0777.
             ASSERT_EQ(0, chmod(run.c_str(), 0777));
         },
         "Cannot create the run directory", false},
        {"the owner's with the executable staged already",
         [&] {
             ASSERT_EQ(0, mkdir(run.c_str(), 0700));
             ASSERT_EQ(0, chown(run.c_str(), (uid_t)uid, (gid_t)gid));
             std::ofstream(run + "/sh") << "old";
         },
         "2512-939 The staged executable", true},
        {"the owner's, empty: reused, then the fetch", [&] {
             ASSERT_EQ(0, mkdir(run.c_str(), 0700));
             ASSERT_EQ(0, chown(run.c_str(), (uid_t)uid, (gid_t)gid));
         },
         "Cannot receive executable from Schedd", true},
        {"none: made", [] {}, "Cannot receive executable from Schedd", false},
    };
    char before[4096];
    // The set-up changes the working directory of this very process. It is put back at the end,
    // before the scratch folder it may be standing in goes away.
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->clear();
        std::string cleanup = "rm -rf '" + run + "' '" + other + "'";
        ASSERT_EQ(0, system(cleanup.c_str()));
        // An ASSERT inside a row's lambda leaves the lambda only, so the row still runs after a
        // failed preparation, with the failure already recorded.
        row.prepare();
        makeStep().checkpoint(StepVars::CHECKPOINT_NO);
        EXPECT_EQ(1, mgr->masterSetup(nullptr));
        EXPECT_EQ(0u, geteuid()) << "the starter's own id again";
        EXPECT_EQ("REJECTED", endedAs()) << shown();
        EXPECT_EQ(1, capture->count(row.message)) << shown();
        EXPECT_EQ(row.reused ? 1 : 0, capture->count("Reusing the directory")) << shown();
        if (std::string(row.message) == "Cannot create the run directory") {
            // 17 is EEXIST: the failure must come from finding the name taken, not from some other
            // reason such as missing permission.
            EXPECT_EQ(1, capture->count("errno=17")) << shown();
        }
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
        testStarter().job = nullptr;
    }
    struct stat st;
    // Clearing happens at the start of a round, so the directory the last row had made is still
    // here. lstat does not follow a link, so a link to a proper directory would not pass.
    ASSERT_EQ(0, lstat(run.c_str(), &st));
    EXPECT_EQ((uid_t)uid, st.st_uid) << "made by the owner";
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, chdir(before));
    QvConfig::set_this_cluster(nullptr);
}

// A checkpointable step: its checkpoint subdirectory, then the run
// directory its execute directory's source names. An executable the owner
// staged before is fetched again beside it; anyone else's is refused.
TEST_F(TaskStartTest, ACheckpointableStepStagesWhereItsExecuteDirectoryComesFrom) {
    ScratchDir ckpt, execute;
    ASSERT_EQ(0, chown(ckpt.root().c_str(), (uid_t)uid, (gid_t)gid));
    ASSERT_EQ(0, chown(execute.root().c_str(), (uid_t)uid, (gid_t)gid));
    const std::string job_dir = execute.root() + "/job";
    const std::string subdir = ckpt.root() + "/file.ckpt";
    struct Row {
        const char* name;
        StepVars::ckpt_execute_dir_source_t source;
        std::function<void()> prepare;
        int rc;
        const char* message;  // the step's error ("": none)
        std::string run_dir;  // made or used ("": none)
    } rows[] = {
        {"no source: nothing staged", StepVars::NOT_SET, [] {}, 0, "", ""},
        {"from the configuration: a folder per step", StepVars::FROM_CONFIG, [] {}, 1,
         "Cannot receive executable from Schedd", execute.root() + "/" + STEP_ID},
        {"from the job, missing: not made", StepVars::FROM_JOB, [] {}, 1, "Cannot chdir to run directory", ""},
        {"from the job, the owner's earlier copy: fetched beside it", StepVars::FROM_JOB,
         [&] {
             ASSERT_EQ(0, mkdir(job_dir.c_str(), 0755));
             ASSERT_EQ(0, chown(job_dir.c_str(), (uid_t)uid, (gid_t)gid));
             std::ofstream(job_dir + "/sh") << "old";
             // This change of owner is the sole difference from the other row with a copy in the
             // job's folder. There the file stays root's and is refused, and here it may be
             // replaced.
             ASSERT_EQ(0, chown((job_dir + "/sh").c_str(), (uid_t)uid, (gid_t)gid));
         },
         1, "Cannot receive executable from Schedd", job_dir},
        {"from the job, someone else's copy", StepVars::FROM_JOB,
         [&] {
             ASSERT_EQ(0, mkdir(job_dir.c_str(), 0755));
             ASSERT_EQ(0, chown(job_dir.c_str(), (uid_t)uid, (gid_t)gid));
             std::ofstream(job_dir + "/sh") << "old";
         },
         1, "2512-939 The staged executable", job_dir},
        {"a file where the checkpoint subdirectory goes", StepVars::FROM_CONFIG,
         [&] { std::ofstream(subdir) << "not a directory"; }, 1, "Cannot create the ckpt_subdir directory", ""},
    };
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    Stanza read;
    read.kind = StanzaCluster;
    read.values["CLUSTER_NAME"].value = "here";
    // A path that does not exist, so a step that took its execute directory from the cluster and
    // not from its own variables would fail with a different message.
    read.values["EXECUTE"].value = "/nonexistent";
    QvCluster* cluster = new QvCluster();
    cluster->initialize(read);
    QvConfig::set_this_cluster(cluster);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->clear();
        std::string cleanup = "rm -rf '" + job_dir + "' '" + execute.root() + "/" + STEP_ID + "' '" + subdir + "'";
        ASSERT_EQ(0, system(cleanup.c_str()));
        row.prepare();
        StepVars& vars = makeStep();
        vars.checkpoint(0);
        vars.ckptDir(ckpt.root().c_str());
        // Joined to the checkpoint directory this gives subdir, the path the last row blocks with
        // an ordinary file.
        vars.ckptFile("file.ckpt");
        vars.ckptExecuteDirSource(row.source);
        // Only FROM_JOB uses the job's own folder as it is. For FROM_CONFIG the folder given is
        // the parent, and the run directory is one named after the step inside it.
        vars.ckptExecuteDir(row.source == StepVars::FROM_JOB ? job_dir.c_str() : execute.root().c_str());
        EXPECT_EQ(row.rc, mgr->masterSetup(nullptr));
        EXPECT_EQ(0u, geteuid()) << "the starter's own id again";
        if (*row.message) {
            EXPECT_EQ(1, capture->count(row.message)) << shown();
        } else {
            EXPECT_EQ(0, capture->count("step error")) << shown();
        }
        struct stat st;
        // In the other rows the subdirectory must exist even when the staging failed later, which
        // shows that it is made first.
        if (std::string(row.message) != "Cannot create the ckpt_subdir directory") {
            ASSERT_EQ(0, stat(subdir.c_str(), &st)) << "the checkpoint subdirectory";
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ((uid_t)uid, st.st_uid) << "made by the owner";
        }
        if (!row.run_dir.empty()) {
            EXPECT_EQ(0, stat(row.run_dir.c_str(), &st)) << row.run_dir;
        }
        // The new copy goes to a temporary name beside the old one. When the fetch fails it must
        // be gone, or a partial file would be left in the owner's folder.
        EXPECT_NE(0, access((job_dir + "/sh.tmp").c_str(), F_OK)) << "no fetched copy left";
        if (row.source == StepVars::FROM_JOB && row.run_dir.empty()) {
            EXPECT_NE(0, access(job_dir.c_str(), F_OK)) << "the job's folder is not made";
        }
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
        testStarter().job = nullptr;
    }
    ASSERT_EQ(0, chdir(before));
    QvConfig::set_this_cluster(nullptr);
}

// Each failure between the prologs ends the step REJECTED with its message,
// and nothing after it runs.
TEST_F(TaskStartTest, TheSetUpBetweenThePrologsEndsTheStepOnEachFailure) {
    ScratchDir execute;
    ASSERT_EQ(0, chmod(execute.root().c_str(), 01777));
    struct Row {
        const char* name;
        std::string execute;
        const char* owner;
        int gid;  // -1: nobody's
        int credential_flags;
        const char* message;
    } rows[] = {
        {"an execute directory that cannot be entered", "/nonexistent/qv", "nobody", -1, 0,
         "Cannot chdir to execute directory, /nonexistent/qv, on hostA."},
        {"a user unknown here", execute.root(), "qvnosuchuser", -1, 0, "Uid cannot be verified on hostA."},
        {"a group not the owner's", execute.root(), "nobody", 4242, 0, "Gid cannot be verified on hostA."},
        {"the credential refused", execute.root(), "nobody", -1, 0x1, "Cannot get user credentials from Schedd."},
    };
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->clear();
        Stanza read;
        read.kind = StanzaCluster;
        read.values["CLUSTER_NAME"].value = "here";
        read.values["EXECUTE"].value = row.execute.c_str();
        QvCluster* cluster = new QvCluster();
        cluster->initialize(read);
        // Done inside the loop because the execute directory differs per row, and before
        // continueSetup, which reads it. The setting is taken back at the end of each round.
        QvConfig::set_this_cluster(cluster);
        makeStep(row.owner, -1, row.gid);
        mgr->the_job->host("hostB");
        mgr->the_job->credential()->flags(row.credential_flags);
        EXPECT_EQ(1, mgr->continueSetup());
        EXPECT_EQ("REJECTED", endedAs()) << shown();
        EXPECT_EQ(1, capture->count(row.message)) << shown();
        // This line belongs to the staging of the program, so its absence shows that the set-up
        // stopped before that stage.
        EXPECT_EQ(0, capture->count("run_dir = ")) << shown();
        EXPECT_EQ(0u, geteuid());
        delete mgr;
        mgr = nullptr;
        testStarter().job_mgr = nullptr;
        testStarter().job = nullptr;
        QvConfig::set_this_cluster(nullptr);
    }
    ASSERT_EQ(0, chdir(before));
}

// tools/run-one-machine.sh as a user runs it (the master, which starts the
// job-queue daemon, the resource manager and the stand-ins), with this
// build's programs, in network and IPC namespaces of the test's own (it
// takes the system's fixed ports on 127.0.0.1 and publishes a segment): it
// prints its lines, the daemon answers on its stream port, and SIGINT ends
// it with status 0, the master and its daemons stopped, no segment or
// semaphore left and the folder kept with the logs. With --once it runs the submitted jobs to their end and stops by
// itself: every step's state changes, its history record and the first
// line of its output file printed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "TestTree.h"
#include "Waiting.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"

using namespace qvharness;

namespace {

// The value after `label` on the first line that starts with it.
std::string valueAfter(const LogWatch& out, const std::string& label) {
    for (const std::string& line : out.lines())
        if (line.compare(0, label.size(), label) == 0) return line.substr(label.size());
    return "";
}

// Segments and semaphore sets of the test's IPC namespace, as ipcs lists them.
int ipcObjects(const TestTree& tree) {
    ChildPrograms programs;
    LogWatch listing(tree.path("ipcs"));
    pid_t ipcs = programs.start({"/usr/bin/ipcs", "-m", "-s"}, ProgramOptions{listing.path, "", {}});
    if (ipcs < 0 || programs.wait(ipcs, 10000) != 0) return -1;
    return listing.count("0x");
}

// The script with this build's programs and `more` options, its output
// in `out` and `errors`.
pid_t startScript(ChildPrograms& programs, const TestTree& tree, const LogWatch& out, const LogWatch& errors,
                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {"/bin/sh", QV_RUN_ONE_MACHINE, "--master", QV_MASTER, "--schedd", QV_SCHEDD,
                                     "--fake-managers",
                                     QV_FAKE_MANAGERS, "--configurator", QV_CONFIGURATOR,
                                     "--resource-mgr-program", QV_RESOURCE_MGR, "--fake-startd", QV_FAKE_STARTD,
                                     "--submit-jobs", QV_SUBMIT_JOBS, "--history-reader", QV_HISTORY_READER,
                                     "--qvrstatus", QV_QVRSTATUS, "--qvrqueue", QV_QVRQUEUE, "--starter", QV_STARTER};
    argv.insert(argv.end(), more.begin(), more.end());
    return programs.start(argv, ProgramOptions{out.path, errors.path, {"TMPDIR=" + tree.root()}});
}

// The starters' logs in `dir` ("StarterLog.<pid>").
std::vector<std::string> starterLogs(const std::string& dir) {
    std::vector<std::string> logs;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* entry = readdir(d))
            if (std::string(entry->d_name).compare(0, 11, "StarterLog.") == 0) logs.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    return logs;
}

// The processes whose command line holds `text`.
std::vector<pid_t> processesNaming(const std::string& text) {
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    if (d == nullptr) return found;
    while (struct dirent* entry = readdir(d)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos) found.push_back(pid);
    }
    closedir(d);
    return found;
}

// The master runs in a session of its own, so it does not die
// with the script: a test that fails early still has the script stop them.
struct InterruptAtEnd {
    ChildPrograms& programs;
    pid_t script;
    ~InterruptAtEnd() {
        if (programs.signal(script, SIGINT)) programs.wait(script, 120000);
    }
};

TEST(RunOneMachineTest, RunsTheDaemonUntilInterrupted) {
    QV_NEED_PRIVATE_IPC();
    if (!privateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    TestTree tree("RunOneMachineTest");
    ASSERT_TRUE(tree.ok());
    char host[256] = {};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));

    ChildPrograms programs;
    LogWatch out(tree.path("out")), errors(tree.path("errors"));
    pid_t script = startScript(programs, tree, out, errors);
    ASSERT_GT(script, 0);
    InterruptAtEnd stopper{programs, script};
    ASSERT_TRUE(out.waitForLine("Stop with Ctrl-C", 60000)) << out.text() << errors.text();
    EXPECT_EQ(std::string(host) + " on 127.0.0.1", valueAfter(out, "Machine: "));
    EXPECT_EQ("9605", valueAfter(out, "Quivr_schedd stream port: "));
    EXPECT_EQ("9606", valueAfter(out, "Quivr_schedd status port: "));
    EXPECT_EQ("negotiator 9614, collector 9612", valueAfter(out, "Fake managers: "));
    EXPECT_EQ("9618", valueAfter(out, "Quivr_resource_mgr stream port: "));
    std::string folder = valueAfter(out, "Installation: ");
    EXPECT_EQ(0u, folder.find(tree.root() + "/")) << folder;
    std::string log = valueAfter(out, "Log: ");
    EXPECT_EQ(folder + "/log/SchedLog", log);
    EXPECT_EQ("stream 9616, datagram 9617", valueAfter(out, "Quivr_master ports: "));
    EXPECT_EQ(folder + "/log/MasterLog", valueAfter(out, "Quivr_master log: "));
    std::string pid = valueAfter(out, "Quivr_master pid: ");
    ASSERT_FALSE(pid.empty()) << out.text();
    EXPECT_EQ(1, out.count("Stop with Ctrl-C (or kill -TERM " + pid + ")"));
    // The four daemons of the machine, each once, as the master started them.
    std::vector<pid_t> daemons;
    for (const char* name : {"Quivr_negotiator", "Quivr_schedd", "Quivr_startd", "Quivr_resource_mgr"}) {
        std::string started = valueAfter(out, std::string("Started by the master: ") + name + " pid ");
        ASSERT_FALSE(started.empty()) << name << "\n" << out.text();
        daemons.push_back(std::stoi(started));
    }
    EXPECT_EQ(4, out.count("Started by the master: ")) << out.text();

    ASSERT_TRUE(waitForPort("127.0.0.1", 9605, 30000)) << out.text() << errors.text();
    FakePeer client("client", "127.0.0.1");
    EXPECT_TRUE(client.connect("127.0.0.1", 9605));
    client.disconnect();
    EXPECT_GE(ipcObjects(tree), 1);  // the published segment and its set

    // Interrupted once the daemons have settled (the job-queue daemon took
    // the jobs), as a user would.
    EXPECT_TRUE(out.waitForLine("Submitted " + std::string(host) + ".3", 60000)) << out.text() << errors.text();
    ASSERT_TRUE(programs.signal(script, SIGINT));
    EXPECT_EQ(0, programs.wait(script, 120000)) << out.text() << errors.text();
    EXPECT_EQ(1, out.count("Quivr_master exit status: 0")) << out.text();
    EXPECT_EQ(1, out.count("The installation and its log are kept in " + folder));
    // The script has reaped the master, and the master its daemons: their
    // pids name nothing now.
    EXPECT_EQ(-1, kill(std::stoi(pid), 0));
    EXPECT_EQ(ESRCH, errno);
    for (pid_t daemon : daemons) EXPECT_EQ(-1, kill(daemon, 0)) << daemon;
    EXPECT_EQ(0, ipcObjects(tree));
    struct stat st;
    EXPECT_EQ(0, stat(log.c_str(), &st)) << log;
    EXPECT_FALSE(portListening("127.0.0.1", 9612));  // the fakes are gone
}

}  // namespace

// The submitted jobs' four steps, each Pending, Starting or Ready, Running
// and Completed in turn through a real starter that runs /bin/hostname as
// nobody, then one history record and the output file's line each, and the
// script ends by itself with everything it started stopped. The jobs'
// environment asks for the job-state log, which gets each step's changes
// from the daemon.
TEST(RunOneMachineTest, OnceRunsTheSubmittedJobsToTheirHistoryAndStops) {
    QV_NEED_PRIVATE_IPC();
    if (!privateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    TestTree tree("RunOneMachineOnceTest");
    ASSERT_TRUE(tree.ok());
    char host[256] = {};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));

    // The steps' owner, nobody, reaches the installation's folders through
    // the tree, and the daemon writes the job-state log as that owner.
    ASSERT_EQ(0, chmod(tree.root().c_str(), 0711));
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    ChildPrograms programs;
    LogWatch out(tree.path("out")), errors(tree.path("errors"));
    LogWatch states(tree.path("job-states"));
    {
        std::ofstream created(states.path);
    }
    ASSERT_EQ(0, chown(states.path.c_str(), nobody->pw_uid, nobody->pw_gid));
    std::string submit = tree.path("submit-with-state-log");
    {
        std::ofstream wrapper(submit);
        wrapper << "#!/bin/sh\nexec '" << QV_SUBMIT_JOBS << "' --state-log '" << states.path << "' \"$@\"\n";
    }
    ASSERT_EQ(0, chmod(submit.c_str(), 0755));
    pid_t script = startScript(programs, tree, out, errors, {"--submit-jobs", submit, "--once"});
    ASSERT_GT(script, 0);
    InterruptAtEnd stopper{programs, script};
    // The script's own bound is 60 s for the steps, after its start-up.
    ASSERT_EQ(0, programs.wait(script, 180000)) << out.text() << errors.text();
    std::string pid = valueAfter(out, "Quivr_master pid: ");
    ASSERT_FALSE(pid.empty()) << out.text();

    std::vector<std::string> steps;
    for (int job = 1; job <= 3; job++)
        for (int step = 0; step < (job == 2 ? 2 : 1); step++)
            steps.push_back(std::string(host) + "." + std::to_string(job) + "." + std::to_string(step));
    EXPECT_EQ(1, out.count("Submitted " + std::string(host) + ".2: 2 steps")) << out.text();
    for (const std::string& step : steps) {
        EXPECT_EQ(1, out.count(" " + step + " IDLE -> PENDING")) << step << "\n" << out.text();
        EXPECT_EQ(1, out.count(" " + step + " RUNNING -> COMPLETED")) << step << "\n" << out.text();
        EXPECT_EQ(1, out.count("History: " + step + " COMPLETED exit 0")) << step << "\n" << out.text();
        // Lines "001;<time>;<step>;<state>;<exit status>": waiting (1),
        // running (2) and completed (8), each with exit status 0.
        EXPECT_LE(1, states.count(";" + step + ";1;0")) << step << "\n" << states.text();
        EXPECT_LE(1, states.count(";" + step + ";2;0")) << step << "\n" << states.text();
        EXPECT_EQ(1, states.count(";" + step + ";8;0")) << step << "\n" << states.text();
    }
    for (const std::string& line : states.lines()) EXPECT_EQ(0u, line.find("001;")) << line;
    EXPECT_EQ(4, out.count("History: ")) << out.text();
    // Each step ran /bin/hostname as nobody through its own starter, which
    // logged its start and its exit with status 0.
    std::string folder = valueAfter(out, "Installation: ");
    ASSERT_FALSE(folder.empty()) << out.text();
    for (const std::string& step : steps) {
        EXPECT_EQ(1, out.count("Output: " + step + " " + host + " (owner nobody)")) << step << "\n" << out.text();
        struct stat st;
        ASSERT_EQ(0, stat((folder + "/jobs/" + step + ".out").c_str(), &st)) << step;
        EXPECT_EQ(nobody->pw_uid, st.st_uid) << step;
    }
    std::vector<std::string> starters = starterLogs(folder + "/log");
    EXPECT_EQ(4u, starters.size());
    for (const std::string& log : starters) {
        LogWatch starter(log);
        std::string pid = log.substr(log.rfind('.') + 1);
        EXPECT_EQ(1, starter.count("Sending starter pid " + pid + ".")) << log << "\n" << starter.text();
        EXPECT_EQ(1, starter.count("********** STARTER exiting")) << log << "\n" << starter.text();
        EXPECT_EQ(1, starter.count("Exiting with status 0.")) << log << "\n" << starter.text();
    }
    // No starter or program of the run is left: every one of them names
    // the installation on its command line.
    EXPECT_EQ(std::vector<pid_t>{}, processesNaming(folder));
    // The machine as qvrstatus lists it: Busy after the first step's start,
    // Idle once the history is in.
    const std::string header = "Status: Name                      Schedd InQ  Act Startd LdAvg Idle Arch      OpSys    ";
    EXPECT_EQ(2, out.count(header)) << out.text();
    std::string text = out.text();
    size_t first = text.find(header), last = text.rfind(header);
    ASSERT_NE(first, last) << text;
    std::string machine = "Status: " + std::string(host).substr(0, 25);
    auto rowAfter = [&](size_t at) {
        size_t row = text.find(machine, at);
        return row == std::string::npos ? std::string() : text.substr(row, text.find('\n', row) - row);
    };
    EXPECT_NE(std::string::npos, rowAfter(first).find(" Busy ")) << text;
    EXPECT_NE(std::string::npos, rowAfter(last).find(" Idle ")) << text;
    // The machine summary after each table: the one machine.
    EXPECT_EQ(2, out.count("Status: Total Machines              1 machines")) << text;
    // The cluster listing after each: the one machine, heard from.
    EXPECT_EQ(2, out.count("Cluster: Active            1/1")) << text;
    // The jobs as qvrqueue lists them once the steps show; once the history
    // is in, none left in the resource manager.
    ASSERT_EQ(2, out.count("qvrqueue:")) << text;
    size_t queue = text.find("qvrqueue:\n"), later = text.rfind("qvrqueue:\n");
    std::string listing = text.substr(queue, later - queue);
    // The steps still in the queue, nobody's: a real step may be over before
    // the first listing, so how many are left (if any) is the run's.
    const std::string separator = "------------------------ ---------- ----------- -- ------------ -----------\n";
    size_t row = listing.find(separator);
    if (row == std::string::npos) {
        EXPECT_NE(std::string::npos, listing.find("qvrqueue:\nqvrq: There is currently no job status to report.\n"))
            << listing;
    } else {
        EXPECT_NE(std::string::npos,
                  listing.find("qvrqueue:\nId                       Owner      Submitted   ST Class        Running On \n" +
                               separator))
            << listing;
        int rows = 0;
        for (row += separator.size(); row < listing.size() && listing[row] != '\n';
             row = listing.find('\n', row) + 1) {
            EXPECT_EQ(std::string(host) + ".", listing.substr(row, std::string(host).size() + 1)) << listing;
            EXPECT_EQ("nobody     ", listing.substr(row + 25, 11)) << listing;
            rows++;
        }
        EXPECT_LE(1, rows) << listing;
        // A step that has just completed is listed but no longer counted.
        EXPECT_NE(std::string::npos, listing.find(" job step(s) in queue, ")) << listing;
    }
    EXPECT_NE(std::string::npos, text.find("qvrqueue:\nqvrq: There is currently no job status to report.\n", later))
        << text;
    EXPECT_EQ(1, out.count("Quivr_master exit status: 0")) << out.text();
    EXPECT_EQ(1, out.count("The installation and its log are kept in ")) << out.text();
    EXPECT_EQ(-1, kill(std::stoi(pid), 0));
    EXPECT_EQ(0, ipcObjects(tree));
    for (int port : {9605, 9606, 9611, 9612, 9614, 9616, 9618}) {
        EXPECT_FALSE(portListening("127.0.0.1", port)) << port;
    }
}

// A run whose jobs do not come through (here the submission fails at once)
// ends with 1 and the tails of the logs, and still stops all it started.
TEST(RunOneMachineTest, OnceEndsWithOneAndTheLogsWhenTheJobsDoNotComeThrough) {
    QV_NEED_PRIVATE_IPC();
    if (!privateNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    TestTree tree("RunOneMachineFailedTest");
    ASSERT_TRUE(tree.ok());
    ChildPrograms programs;
    LogWatch out(tree.path("out")), errors(tree.path("errors"));
    // The last --submit-jobs given is the one used.
    pid_t script = startScript(programs, tree, out, errors, {"--submit-jobs", "/bin/false", "--once"});
    ASSERT_GT(script, 0);
    InterruptAtEnd stopper{programs, script};
    ASSERT_EQ(1, programs.wait(script, 180000)) << out.text() << errors.text();
    std::string folder = valueAfter(out, "Installation: ");
    ASSERT_FALSE(folder.empty()) << out.text();
    EXPECT_EQ(1, errors.count("--- the last lines of " + folder + "/log/SchedLog")) << errors.text();
    EXPECT_EQ(1, errors.count("--- the last lines of " + folder + "/fake-managers.journal")) << errors.text();
    EXPECT_EQ(0, out.count("History: ")) << out.text();
    EXPECT_EQ(1, out.count("Quivr_master exit status: 0")) << out.text();
    EXPECT_EQ(0, ipcObjects(tree));
    for (int port : {9605, 9606, 9611, 9612, 9614, 9616, 9618}) {
        EXPECT_FALSE(portListening("127.0.0.1", port)) << port;
    }
}

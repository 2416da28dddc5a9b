/*
 * Prepares the folders and settings for a starter run as a real process, starts it directly, under
 * a parent program or through the fake start daemon, and reads back what it did. Runs started here
 * leave numbered output files; what the fake does is known only from its journal, which the
 * waiting methods read whole on every poll until their line appears or time is up. SetUp must have
 * filled the settings before the base class starts, and TearDown stops the programs before it
 * empties their folders.
 */
#include "StarterTest.h"
#include "WholeFile.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ChildPrograms.h"
#include "Waiting.h"

namespace startertest {

// Any failed ASSERT returns from here at once, which is why comm is set as soon as its folder
// exists: TearDown goes by it.
void StarterTest::SetUp() {
    char folder[] = "/tmp/qvcomm.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    comm = folder;
    // As a start daemon's: its step owners reach their sockets there.
    ASSERT_EQ(0, chmod(folder, 0755));
    settings.push_back({"COMM", comm});
    char step_folder[] = "/tmp/qviwd.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(step_folder));
    iwd = step_folder;
    // mkdtemp makes a folder with mode 0700. The steps run as nobody and must create their output
    // here, so it is opened to everyone.
    ASSERT_EQ(0, chmod(step_folder, 0777));
    settings.push_back({"EXECUTE", iwd});
    settings.push_back({"STARTER_LOG", tree.log() + "/StarterLog"});
    settings.push_back({"STARTER_DEBUG", "D_ALWAYS D_JOB D_COMMAND D_NETWORK"});
    // Short pauses between the queue's attempts.
    settings.push_back({"QUEUE_RETRY_DELAY", "10"});
    settings.push_back({"QUEUE_RETRY_MAX_DELAY", "20"});
    settings.push_back({"POLLING_FREQUENCY", "1"});
    FakeStartdCluster::SetUp();
    // A fatal failure or a skip in the base class returns only from that function, so it has to be
    // asked for before fakes is used.
    if (IsSkipped() || HasFatalFailure()) return;
    fakes.playStarters(QV_STARTER);
}

void StarterTest::TearDown() {
    // The programs end before their folder goes.
    programs.stopAll();
    // Empty when SetUp failed before making the folder; going on would open and remove paths built
    // from nothing.
    if (comm.empty()) return;
    if (DIR* dir = opendir(comm.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // rmdir takes only an empty directory, so sockets and other files left behind go
            // first.
            if (name != "." && name != "..") unlink((comm + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(comm.c_str());
    // The two names are the output and error files that readied gives a step.
    for (const char* name : {"/out", "/err"}) unlink((iwd + name).c_str());
    rmdir(iwd.c_str());
}

void StarterTest::readied(qvharness::StarterJob& job) const {
    struct passwd* nobody = getpwnam("nobody");
    // On a machine with no user nobody the job is left as it was.
    if (nobody == nullptr) return;
    job.user = "nobody";
    job.uid = (int)nobody->pw_uid;
    job.gid = (int)nobody->pw_gid;
    job.step_type = 1;  // interactive
    job.checkpoint = 2;
    job.iwd = iwd;
    job.input = "/dev/null";
    job.output = "out";
    job.error = "err";
}

pid_t StarterTest::runStarter(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QV_STARTER};
    argv.insert(argv.end(), args.begin(), args.end());
    // Counted up before the names are built, so output() and errors() read the files of the latest
    // run, whichever of the two methods started it.
    runs++;
    std::vector<std::string> environment = {segments.environment(HOST),
                                            "QV_TEST_CONFIGURATOR=" + segments.configurator()};
    std::string base = tree.root() + "/starter." + std::to_string(runs);
    return programs.start(argv, qvharness::ProgramOptions{base + ".out", base + ".err", environment});
}

pid_t StarterTest::runUnderParent(const std::vector<std::string>& parent_args,
                                  const std::vector<std::string>& args) {
    // Builds parent, its arguments, "--", starter, starter's arguments; the "--" marks where the
    // parent's own end.
    std::vector<std::string> all = parent_args;
    all.push_back("--");
    all.push_back(QV_STARTER);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> argv = {QV_STARTER_PARENT};
    argv.insert(argv.end(), all.begin(), all.end());
    runs++;
    std::vector<std::string> environment = {segments.environment(HOST),
                                            "QV_TEST_CONFIGURATOR=" + segments.configurator()};
    std::string base = tree.root() + "/starter." + std::to_string(runs);
    return programs.start(argv, qvharness::ProgramOptions{base + ".out", base + ".err", environment});
}

pid_t StarterTest::waitForOffer(pid_t expected, const std::string& via, int ms) {
    std::string text = "starter code=129 via=" + via + " pid=";
    pid_t pid = -1;
    qvharness::waitUntil(
        [&] {
            for (const std::string& line : fakes.journal(HOST)) {
                size_t at = line.find(text);
                if (at == std::string::npos) continue;
                pid_t named = std::stoi(line.substr(at + text.size()));
                // No break: with no expected pid the last offer in the journal wins, so a test
                // with several starters must first know that the new offer is there.
                if (expected < 0 || named == expected) pid = named;
            }
            return pid > 0;
        },
        ms);
    return pid;
}

std::string StarterTest::jobFile(const qvharness::StarterJob& job) {
    // A new number for each call, so a file named in an earlier script is not overwritten.
    std::string path = tree.root() + "/job." + std::to_string(++jobs);
    EXPECT_TRUE(qvharness::writeStarterJob(path, job));
    return path;
}

pid_t StarterTest::nthRun(size_t n) {
    const std::string text = "starter run pid=";
    pid_t pid = -1;
    qvharness::waitUntil(
        [&] {
            // Starts from zero on each poll because the journal is read from its beginning again.
            size_t seen = 0;
            for (const std::string& line : fakes.journal(HOST)) {
                size_t at = line.find(text);
                if (at != std::string::npos && ++seen == n) pid = std::stoi(line.substr(at + text.size()));
            }
            return pid != -1;
        },
        20000);
    return pid;
}

int StarterTest::exitOf(pid_t pid, int ms) {
    const std::string tail = " pid=" + std::to_string(pid);
    int code = qvharness::ChildPrograms::STILL_RUNNING;
    qvharness::waitUntil(
        [&] {
            for (const std::string& line : fakes.journal(HOST))
                if (line.compare(0, 13, "starter exit=") == 0 && line.size() > tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                    code = std::stoi(line.substr(13));
            return code != qvharness::ChildPrograms::STILL_RUNNING;
        },
        ms);
    return code;
}

// Without a pid the starter's log is left out, for failures that come before any starter is known.
std::string StarterTest::shown(pid_t pid) const {
    std::string text = "journal:\n";
    for (const std::string& line : fakes.journal(HOST)) text += line + "\n";
    text += "fake's log:\n" + qvharness::readWhole(fakes.logPath(HOST));
    text += "fake's errors:\n" + qvharness::readWhole(tree.root() + "/startd/" + HOST + ".err");
    if (pid > 0) text += "starter's log:\n" + qvharness::readWhole(logOf(pid));
    return text;
}

std::string StarterTest::output() const {
    return qvharness::readWhole(tree.root() + "/starter." + std::to_string(runs) + ".out");
}
std::string StarterTest::errors() const {
    return qvharness::readWhole(tree.root() + "/starter." + std::to_string(runs) + ".err");
}

}  // namespace startertest

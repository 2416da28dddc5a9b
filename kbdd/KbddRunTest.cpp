/*
 * Runs the daemon and Xvfb as child processes and gives tests the means to drive and observe them.
 * SetUp isolates the test process before anything is started, then prepares the settings and the
 * communication folder. startDisplay must succeed before movePointer can send input, as both use
 * the one connection in display. What the daemon did is read back from its log file and the fake's
 * journal.
 */
#include "KbddRunTest.h"
#include "WholeFile.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/PrivateNetwork.h"
#include "support/WaitUntil.h"

namespace kbddtest {

namespace {

const char* const XVFB = "/usr/bin/Xvfb";

// Network and mount namespaces of the test process's own, once, with an
// empty /tmp/.X11-unix of its own.
bool privateDisplayNamespaces() {
    // -1 is not tried yet, 0 failed, 1 done. It is set to 0 before the first step, so a failure at
    // any step is remembered and later tests don't unshare again.
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    if (geteuid() != 0 || !privateNetwork()) return false;
    // The new namespace starts with the old one's mount propagation; without MS_PRIVATE on the
    // whole tree, the tmpfs below could also appear outside.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // The result is not checked because the folder may already exist; if it is missing, the mount
    // fails.
    mkdir("/tmp/.X11-unix", 01777);
    if (mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0) return false;
    state = 1;
    return true;
}

}  // namespace

void KbddRunTest::SetUp() {
    if (geteuid() != 0) GTEST_SKIP() << "runs the daemon as root in namespaces of its own: needs root";
    if (access(XVFB, X_OK) != 0) GTEST_SKIP() << "needs Xvfb (tools/install-deps.sh)";
    ASSERT_TRUE(privateDisplayNamespaces()) << "no private network and mount namespaces";
    char folder[] = "/tmp/qvkbdd.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    comm = folder;
    settings.push_back({"COMM", comm});
    settings.push_back({"KBDD_LOG", kbddLog()});
    settings.push_back({"KBDD_DEBUG", "D_ALWAYS D_FULLDEBUG"});
    settings.push_back({"POLLING_FREQUENCY", "1"});
    settings.push_back({"POLLS_PER_UPDATE", "2"});
    settings.push_back({"QUEUE_RETRY_DELAY", "10"});
    settings.push_back({"QUEUE_RETRY_MAX_DELAY", "20"});
    FakeStartdCluster::SetUp();
}

void KbddRunTest::TearDown() {
    // Closed before the programs are stopped: Xlib ends a process whose server connection breaks,
    // and here that is the test itself.
    if (display != nullptr) XCloseDisplay(display);
    display = nullptr;
    programs.stopAll();
    // Empty when SetUp skipped or failed before the folder was made, as TearDown runs even then.
    if (comm.empty()) return;
    if (DIR* dir = opendir(comm.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // rmdir removes only an empty folder, so its files go first.
            if (name != "." && name != "..") unlink((comm + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(comm.c_str());
}

bool KbddRunTest::startDisplay() {
    xvfb = programs.start({XVFB, ":0", "-nolock", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                          qvharness::ProgramOptions{tree.root() + "/xvfb.out", tree.root() + "/xvfb.err", {}});
    if (xvfb < 0) return false;
    // Xvfb needs time before it accepts clients, so connecting is retried every 50 ms for up to 20
    // s. The wait also ends when Xvfb has exited, which is why the result is taken from display
    // and not from the wait.
    qvharness::waitUntil(
        [&] {
            display = XOpenDisplay(":0");
            return display != nullptr || !programs.running(xvfb);
        },
        20000, 50);
    return display != nullptr;
}

void KbddRunTest::killDisplay() {
    // The test's own connection would end the test process too.
    if (display != nullptr) XCloseDisplay(display);
    display = nullptr;
    programs.signal(xvfb, SIGKILL);
    programs.wait(xvfb, 10000);
}

bool KbddRunTest::movePointer() {
    if (display == nullptr) return false;
    moves++;
    // Alternates between 150 (odd moves) and 100 (even moves), so each call gives a position
    // different from the last.
    int at = 100 + (moves % 2) * 50;
    bool sent = XTestFakeMotionEvent(display, -1, at, at, CurrentTime) != 0;
    // Xlib buffers requests; without the flush the motion could stay in this process and the
    // daemon would see no input.
    XFlush(display);
    return sent;
}

pid_t KbddRunTest::startKbdd() {
    std::vector<std::string> environment = {segments.environment(HOST),
                                            "QV_TEST_CONFIGURATOR=" + segments.configurator()};
    std::string base = tree.root() + "/kbdd";
    return programs.start({QV_KBDD, "-f", "-c", comm},
                          qvharness::ProgramOptions{base + ".out", base + ".err", environment});
}

bool KbddRunTest::logHas(const std::string& text, int ms) const {
    return qvharness::waitUntil([&] { return qvharness::readWhole(kbddLog()).find(text) != std::string::npos; }, ms, 20);
}

int KbddRunTest::logCount(const std::string& text) const {
    std::string log = qvharness::readWhole(kbddLog());
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count too.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

std::string KbddRunTest::shown() const {
    std::string text = "journal:\n";
    for (const std::string& line : fakes.journal(HOST)) text += line + "\n";
    text += "kbdd's log:\n" + qvharness::readWhole(kbddLog());
    text += "kbdd's output:\n" + qvharness::readWhole(tree.root() + "/kbdd.out");
    text += "kbdd's errors:\n" + qvharness::readWhole(tree.root() + "/kbdd.err");
    text += "fake's log:\n" + qvharness::readWhole(fakes.logPath(HOST));
    return text;
}

}  // namespace kbddtest

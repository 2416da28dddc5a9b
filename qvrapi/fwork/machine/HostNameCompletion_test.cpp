// Host-name completion against the real resolver: a child process with a
// mount namespace of its own sees a hosts file of the test's at /etc/hosts
// (and, in a network namespace of its own, reaches no name server), so the
// resolver's answers are the test's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fwork/HostMap.h"
#include "fwork/HostNameCompletion.h"

namespace {

// `typed` goes into adjustHostName(), `expected` is what must come back, and `what` is printed on
// a mismatch.
struct Case {
    const char* what;
    const char* typed;
    const char* expected;
};

// The order matters: the child answers in this order, one line a case, and the parent matches
// answers to cases by index.
const Case kCases[] = {
    {"a host map name stays, though the resolver would complete it", "hostA", "hostA"},
    {"a short name the resolver completes", "shorty", "shorty.example.test"},
    {"a full name the resolver knows", "shorty.example.test", "shorty.example.test"},
    {"an unknown name stays as typed", "nosuch-qv-host", "nosuch-qv-host"},
    {"an empty name", "", ""},
};

// The first name after an address is the canonical one. The resolver would thus turn hostA into
// hostA.example.test, so the first case passes only if the host map is asked before it.
const char* const kHosts =
    "127.0.0.1 localhost\n"
    "127.0.0.9 hostA.example.test hostA\n"
    "127.0.0.10 shorty.example.test shorty\n";

// In the child: the namespaces, the hosts file and the answers, one a line.
void completeInChild(const std::string& hostsFile, int out) {
    // The mounts are made private before the bind mount, or the replaced /etc/hosts could spread
    // to the namespace the parent runs in.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        // The exit codes 2, 3 and 4 tell the parent which step failed. _exit() skips the exit
        // handlers and stdio buffers that fork() copied from the test process.
        _exit(2);
    }
    // Parsed after the fork, so the parent's host map stays as it was.
    if (HostMap::theHostMap().parse("127.0.0.9 hostA\n", "test map") != 0) _exit(3);
    std::string answers;
    for (const Case& c : kCases) {
        string name(c.typed);
        adjustHostName(name);
        // The newline is added for an empty name too, so the last case still yields a line and the
        // count comes out right.
        answers += std::string(name.c_str()) + "\n";
    }
    if (write(out, answers.data(), answers.size()) != (ssize_t)answers.size()) _exit(4);
    _exit(0);
}

TEST(HostNameCompletionTest, HostMapResolverAndUnknownNames) {
    if (geteuid() != 0) GTEST_SKIP() << "namespaces need root";
    // A writable array, since mkdtemp() puts the real name over the X's.
    char dir[] = "/tmp/qvtest-hostnames.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string hostsFile = std::string(dir) + "/hosts";
    FILE* f = fopen(hostsFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(kHosts, f);
    fclose(f);

    int pipes[2];
    ASSERT_EQ(pipe2(pipes, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipes[0]);
        completeInChild(hostsFile, pipes[1]);
    }
    // The parent's copy of the write end has to go, or read() would not report end of file when
    // the child exits.
    close(pipes[1]);
    std::string answers;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {pipes[0], POLLIN, 0};
        // The one-second wait brings the loop back to its deadline check while the child is
        // silent. A child that exits makes poll() return too, and the read of 0 bytes then ends
        // the loop.
        if (poll(&p, 1, 1000) <= 0) continue;
        char buffer[512];
        ssize_t got = read(pipes[0], buffer, sizeof buffer);
        if (got <= 0) break;
        answers.append(buffer, got);
    }
    close(pipes[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    unlink(hostsFile.c_str());
    rmdir(dir);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    std::vector<std::string> got;
    // Cuts at newlines: "hostA\nshorty.example.test\n" gives two entries, and an empty line gives
    // an empty one. Text after the last newline is not taken.
    for (size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1) {
        got.push_back(answers.substr(at, end - at));
    }
    // Fatal on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(got.size(), sizeof kCases / sizeof kCases[0]);
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].what;
}

}  // namespace

// Several real masters, one per host of the test's loopback block (hostA,
// hostB, hostC by default), each with its own master file and
// configuration segment, all in the test process's network and IPC
// namespaces. Each master runs in a mount namespace of its own in which the
// installation's "log" and "communication" folders are folders of its host
// (tree/<host>/log, tree/<host>/communication), so that the masters' logs,
// record files and daemons' journals never meet. The manager programs are
// qv_fake_daemon, the failover settings short (interval 1 s, retries 2),
// and the mail goes to a sink. A test changes settings before startMaster.
// Skipped without root and under ThreadSanitizer (see MasterRunTest).
#ifndef QV_MASTER_FAILOVER_MASTER_CLUSTER_H
#define QV_MASTER_FAILOVER_MASTER_CLUSTER_H

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ConfigSegments.h"
#include "LogWatch.h"
#include "LoopbackBlock.h"
#include "MailSink.h"
#include "MasterRunTest.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "Waiting.h"
#include "WholeFile.h"
#include "support/PrivateIpc.h"
#include "support/PrivateNetwork.h"

namespace qvharness {

// The test process's own network namespace, once: the cluster's masters
// bind the system's fixed ports on the block's addresses and meet no one.
inline bool clusterNetwork() {
    static int state = -1;
    if (state < 0) state = privateNetwork() ? 1 : 0;
    return state == 1;
}

class MasterCluster : public ::testing::Test {
protected:
    static constexpr int HEARTBEAT = 2;  // seconds
    static constexpr int RETRIES = 3;

    MasterCluster(const std::vector<std::string>& hosts = {"hostA", "hostB", "hostC"})
        : hosts(hosts), block(LoopbackBlock::currentTestName()), tree(LoopbackBlock::currentTestName()),
          config(block, tree.root(), (int)hosts.size()), segments(block, config),
          sink(QV_MAIL_CAPTURE, tree.path("mail")) {
        config.set("MASTER", QV_MASTER);
        config.set("MASTER_LOG", tree.log() + "/master.log");
        config.set("MASTER_DEBUG", "D_ALWAYS D_FULLDEBUG D_COMMAND");
        config.set("MAIL_PROGRAM", sink.program());
        for (const char* kind : {"SCHEDD", "STARTD", "STARTER", "CENTRAL_MANAGER"}) {
            config.set(kind, QV_FAKE_DAEMON);
            config.set(std::string(kind) + "_LOG", tree.root() + "/communication/" + kind + ".log");
        }
        struct passwd* me = getpwuid(geteuid());
        if (me) config.set("QUIVR_ADMIN", me->pw_name);
        std::string list;
        for (const std::string& h : hosts) list += (list.empty() ? "" : " ") + h;
        config.set("CENTRAL_MANAGER_LIST", list);
        // The resource manager is a machine without a master: no master
        // takes part in its role.
        block.addHost("hostR");
        config.set("RESOURCE_MGR_LIST", "hostR");
        config.set("FAILOVER_HEARTBEAT_INTERVAL", std::to_string(HEARTBEAT));
        config.set("FAILOVER_HEARTBEAT_RETRIES", std::to_string(RETRIES));
    }

    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the master's forked daemons can stall in ThreadSanitizer's runtime before exec";
#endif
        QV_NEED_PRIVATE_IPC();
        if (!privateMountNamespace()) GTEST_SKIP() << "needs root for a mount namespace";
        if (!clusterNetwork()) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(tree.ok());
        ASSERT_TRUE(sink.ok());
        struct passwd* me = getpwuid(geteuid());
        ASSERT_NE(nullptr, me);
        home_dir = me->pw_dir;
        ASSERT_EQ(0, mkdir(tree.path("home").c_str(), 0755));
        ASSERT_EQ(0, mount(tree.path("home").c_str(), home_dir.c_str(), nullptr, MS_BIND, nullptr)) << home_dir;
        for (const std::string& h : hosts) {
            ASSERT_EQ(0, mkdir(tree.path(h).c_str(), 0755));
            for (const char* sub : {"log", "communication"})
                ASSERT_EQ(0, mkdir(tree.path(h + "/" + sub).c_str(), 0755));
        }
    }

    void TearDown() override {
        programs.stopAll();
        if (!home_dir.empty()) umount2(home_dir.c_str(), MNT_DETACH);
    }

    // Publishes the configuration (the first time) and starts the master of
    // `host` in the foreground; waits until it serves on its stream port.
    pid_t startMaster(const std::string& host) {
        std::string why;
        if (!published) {
            EXPECT_TRUE(segments.publish(&why)) << why;
            published = true;
        }
        // unshare runs the shell in a new mount namespace; the shell binds
        // the host's folders over the installation's and becomes the master.
        std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
                                         "/bin/sh", "-c",
                                         "/usr/bin/mount --bind \"$1\" \"$2\" && /usr/bin/mount --bind \"$3\" \"$4\" "
                                         "&& shift 4 && exec \"$@\"",
                                         "sh", tree.path(host + "/log"), tree.log(),
                                         tree.path(host + "/communication"), tree.root() + "/communication",
                                         QV_MASTER, "-f"};
        ProgramOptions options{logOf(host, "master.out"), logOf(host, "master.err"), {segments.environment(host)}};
        pid_t pid = programs.start(argv, options);
        EXPECT_GT(pid, 0);
        pids[host] = pid;
        EXPECT_TRUE(waitForPort(block.addressOf(host), MASTER_STREAM_PORT, 20000)) << text(host);
        return pid;
    }
    void kill(const std::string& host) {
        ASSERT_TRUE(programs.signal(pids[host], SIGKILL));
        EXPECT_EQ(ChildPrograms::SIGNALLED + SIGKILL, programs.wait(pids[host], 20000));
    }

    // A file of `host`'s log folder, as the test sees it.
    std::string logOf(const std::string& host, const std::string& file) {
        return tree.path(host + "/log/" + file);
    }
    // What `host`'s master has written to its log so far.
    std::string logText(const std::string& host) { return readWhole(logOf(host, "master.log")); }
    // The same and its standard error.
    std::string text(const std::string& host) {
        return readWhole(logOf(host, "master.log")) + readWhole(logOf(host, "master.err"));
    }
    // The journal of a stand-in daemon `program` of `host`.
    std::string journalOf(const std::string& host, const std::string& program) {
        return readWhole(tree.path(host + "/communication/" + program + ".journal"));
    }
    // The host the record file of `host` names ("" : none).
    std::string recordedCM(const std::string& host) { return readWhole(logOf(host, "Quivr_CM")); }

    std::vector<std::string> hosts;
    LoopbackBlock block;
    TestTree tree;
    TestConfiguration config;
    ConfigSegments segments;
    MailSink sink;
    ChildPrograms programs;
    std::map<std::string, pid_t> pids;
    std::string home_dir;
    bool published = false;
};

}  // namespace qvharness

#endif

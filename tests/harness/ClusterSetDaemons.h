// Two clusters, north and south, each in a network namespace of its own
// (as root), with a job-queue daemon on each: on each cluster, host <c>A
// runs Quivr_schedd (the cluster's inbound and outbound host), <c>B plays
// the central manager and the resource manager (fake peers on their usual
// ports, its central manager host), <c>C is a machine on no list. Each
// cluster has its spool, log and mail sink. Settings, lists and replies
// change before publish() and startSchedd(). The program defines QV_SCHEDD
// and QV_MAIL_CAPTURE.
//
// NorthSouthClusters is the set itself (for a benchmark: each step says
// whether it worked); ClusterSetDaemons is the tests' fixture over it.
#ifndef QV_TESTS_HARNESS_CLUSTER_SET_DAEMONS_H
#define QV_TESTS_HARNESS_CLUSTER_SET_DAEMONS_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildPrograms.h"
#include "ClusterSet.h"
#include "FakePeer.h"
#include "LogWatch.h"
#include "MailSink.h"
#include "TestTree.h"
#include "fwork/AllCommands.h"
#include "support/PrivateIpc.h"

namespace qvharness {

class NorthSouthClusters {
public:
    static const int SCHEDD_STREAM_PORT = 9605;
    static const int SCHEDD_STATUS_PORT = 9606;

    // The daemon and the peers of one cluster.
    struct Side {
        Side(const std::string& cluster, const std::string& dir, ClusterSet& set)
            : negotiator(cluster + "B", set.address(cluster + "B")),
              collector(cluster + "B", set.address(cluster + "B")),
              resmgr(cluster + "B", set.address(cluster + "B")), sink(QV_MAIL_CAPTURE, dir + "/mail"),
              log(dir + "/log/schedd.log"), errors(dir + "/log/schedd.err") {
            negotiator.answer(ScheddResetCmd, FakePeer::Reply::none());
            negotiator.answer(JobNewCmd, FakePeer::Reply::ack(1));
            negotiator.answer(JobRemovedCmd, FakePeer::Reply::ack(1));
            collector.answer(ScheddInfoTransaction, FakePeer::Reply::ack(0));
            collector.answer(ScheddShutdownCmd, FakePeer::Reply::none());
            resmgr.answer(ScheddResetCmd, FakePeer::Reply::ack(0x00abc000));
            resmgr.answer(ScheddShutdownCmd, FakePeer::Reply::none());
        }
        FakePeer negotiator;
        FakePeer collector;
        FakePeer resmgr;
        MailSink sink;
        LogWatch log;
        std::string errors;
        pid_t daemon = -1;
    };

    explicit NorthSouthClusters(const std::string& label) : tree(label), set(tree.root()) {
        for (const char* c : {"north", "south"}) {
            std::string cluster = c;
            set.add(cluster, {cluster + "A", cluster + "B", cluster + "C"});
            set.setLists(cluster, {{cluster + "A"}, {cluster + "A"}, {cluster + "B"}, {}});
            std::string dir = set.directory(cluster);
            mkdir((dir + "/spool").c_str(), 0755);
            sides[cluster].reset(new Side(cluster, dir, set));
            TestConfiguration& config = set.config(cluster);
            config.set("SCHEDD_LOG", sides[cluster]->log.path);
            config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_NETWORK D_MULTICLUSTER");
            config.set("SPOOL", dir + "/spool");
            config.set("CENTRAL_MANAGER_LIST", cluster + "B");
            config.set("RESOURCE_MGR_LIST", cluster + "B");
            config.set("QUEUE_RETRY_DELAY", "20");
            config.set("QUEUE_RETRY_MAX_DELAY", "200");
            config.set("QUIVR_ADMIN", "qvadmin");
            config.set("MAIL_PROGRAM", sides[cluster]->sink.program());
        }
    }
    virtual ~NorthSouthClusters() {}

    bool publish(std::string* why) {
        if (!set.publish(why)) return false;
        for (auto& s : sides)
            if (!s.second->sink.ok()) {
                *why = "no mail sink for " + s.first;
                return false;
            }
        return true;
    }

    // The fake managers, then the daemon of <cluster>A in its namespace,
    // until both its ports listen.
    bool startSchedd(const std::string& cluster, std::string* why) {
        Side& s = *sides.at(cluster);
        bool listening = false;
        if (!set.run(cluster, [&] {
                listening = s.negotiator.listen(9614) && s.collector.listen(9612) && s.resmgr.listen(9618);
            }) ||
            !listening) {
            *why = "the fake managers of " + cluster + " cannot listen";
            return false;
        }
        std::string host = cluster + "A";
        s.daemon = programs.startIn(set.namespaceFile(cluster), {QV_SCHEDD},
                                    ProgramOptions{"", s.errors, {set.environment(host)}});
        bool up = s.daemon > 0 && LogWatch(s.errors).waitForLine("QUIVR_SCHEDD STARTING UP", 20000) &&
                  set.waitForPort(host, SCHEDD_STREAM_PORT, 20000) && set.waitForPort(host, SCHEDD_STATUS_PORT, 20000);
        if (!up) *why = "the daemon of " + cluster + " does not serve: " + LogWatch(s.errors).text() + s.log.text();
        return up;
    }

    // Ends the daemon of a cluster (SIGTERM, at most 20 s, then SIGKILL).
    void stopSchedd(const std::string& cluster) {
        Side& s = *sides.at(cluster);
        if (s.daemon <= 0) return;
        programs.signal(s.daemon, SIGTERM);
        if (programs.wait(s.daemon, 20000) == ChildPrograms::STILL_RUNNING) {
            programs.signal(s.daemon, SIGKILL);
            programs.wait(s.daemon, 20000);
        }
        s.daemon = -1;
    }

    // One transaction from `host` to <cluster>A's stream port, played in
    // the host's namespace: its acknowledgement, or NO_ACK.
    int send(const std::string& host, const std::string& cluster, int code, const Body& body) {
        int ack = FakePeer::NO_ACK;
        set.run(set.clusterOf(host), [&] {
            FakePeer peer(host, set.address(host));
            if (peer.connect(set.address(cluster + "A"), SCHEDD_STREAM_PORT) && peer.send(code, body)) ack = peer.ack();
        });
        return ack;
    }

    Side& side(const std::string& cluster) { return *sides.at(cluster); }

    TestTree tree;
    ClusterSet set;
    std::map<std::string, std::unique_ptr<Side>> sides;
    ChildPrograms programs;  // last: the daemons end before the rest goes
};

class ClusterSetDaemons : public ::testing::Test, public NorthSouthClusters {
protected:
    ClusterSetDaemons() : NorthSouthClusters(LoopbackBlock::currentTestName()) {}

    void SetUp() override {
        ASSERT_TRUE(tree.ok());
        QV_NEED_PRIVATE_IPC();
        std::string why;
        if (!set.make(&why)) GTEST_SKIP() << "clusters in network namespaces: " << why;
    }

    void publish() {
        std::string why;
        ASSERT_TRUE(NorthSouthClusters::publish(&why)) << why;
    }

    void startSchedd(const std::string& cluster) {
        std::string why;
        ASSERT_TRUE(NorthSouthClusters::startSchedd(cluster, &why)) << why;
    }
};

}  // namespace qvharness

#endif

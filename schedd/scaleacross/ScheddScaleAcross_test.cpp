// A scale-across step through a real Quivr_schedd of cluster north on
// hostA (hostB north's central manager): south's central manager is a fake
// peer on hostC and east's on hostD; hostE is a machine of south and hostF
// one of east, each with a fake start daemon. West is named by nobody's
// configuration. The distribution (173), the clusters' resources (109),
// the dispatch (110), cluster failure (187), and what the central managers
// of the three clusters hear.
#include <string>
#include <vector>

#include "AssignedStep.h"
#include "FakeStartds.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "WmStep.h"
#include "job/ClusterInfo.h"

namespace qvharness {
namespace {

const char* const JOB = "hostA.7";
const char* const STEP = "hostA.7.0";
const time_t DISPATCHED = 1700000000;

class ScheddScaleAcrossTest : public ScheddDaemonTest {
protected:
    ScheddScaleAcrossTest()
        : ScheddDaemonTest(6), fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd"),
          south(block, "hostC"), east(block, "hostD") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_MULTICLUSTER D_HIERARCHICAL");
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "north");
        config.set("SCALE_ACROSS_MAIN_CLUSTER", "north");
        config.set("SCALE_ACROSS_TIMEOUT", "300");
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostC", "central_manager_hosts = hostC"});
        config.addStanza("east", {"type = multicluster", "inbound_hosts = hostD", "central_manager_hosts = hostD"});
        for (FakePeer* cm : {&south, &east})
            for (int code : {RemoteJobStartingCmd, RemoteJobStartedCmd, RemoteJobCompletedCmd, RemoteJobRemovedCmd,
                             RemoteJobVacatedCmd, RemoteJobRejectedCmd})
                cm->answer(code, FakePeer::Reply::ack(1));
        for (FakePeer* cm : {&south, &east}) cm->answer(RemoteScheddResetCmd, FakePeer::Reply::none());
        negotiator.answer(DistributeFailCmd, FakePeer::Reply::ack(1));
        negotiator.answer(JobStartingCmd, FakePeer::Reply::ack(1));
        negotiator.answer(JobVacatedCmd, FakePeer::Reply::ack(1));
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    }

    // Job 7 with one idle scale-across step (and its cluster information
    // when `cluster_info`), the managers and the start daemons listening.
    void serve(bool cluster_info = true, std::vector<StepSpec> more = {}) {
        if (cluster_info) job_shape = [](Job& job) { job.clusterInfo(new ClusterInfo()); };
        StepSpec step{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        step.step_var_flags = StepVars::STEPVARS_FLAG_SCALE_ACROSS;
        step.shape = [](Step& s) { s.stepVars()->clusterOption("scale_across"); };
        std::vector<StepSpec> steps{step};
        steps.insert(steps.end(), more.begin(), more.end());
        ASSERT_NO_FATAL_FAILURE(storeJob(7, steps));
        ASSERT_TRUE(south.listen(NEGOTIATOR_PORT));
        ASSERT_TRUE(east.listen(NEGOTIATOR_PORT));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    void startDaemonsOnLoan() {
        for (const char* host : {"hostE", "hostF"}) ASSERT_TRUE(fakes.start(host)) << host;
        ASSERT_NO_FATAL_FAILURE(tellVersions());
    }

    // The resource manager tells the daemon the lent machines' versions.
    void tellVersions() {
        Body body;
        body.i32(2).i32(5).str("hostE").str("hostF");
        body.i32(2).i32(5).i32(QV_PROTOCOL_VERSION).i32(QV_PROTOCOL_VERSION);
        int before = log.count("Got ForwardStartdInfoTransaction cmd");
        send("hostB", ForwardStartdInfoTransaction, body, false);
        ASSERT_TRUE(waitUntil([&] { return log.count("Got ForwardStartdInfoTransaction cmd") > before; }, 10000))
            << log.text();
    }

    // One transaction from `host`: its reply int, or NO_ACK (at once for a
    // transaction that has no reply).
    int send(const char* host, int code, const Body& body, bool replied = true) {
        int reply = FakePeer::NO_ACK;
        runAs(DAEMON_USER, [&] {
            FakePeer sender(block, host);
            sender.setTimeout(10000);
            Header header;
            header.origin = QV_XactCM;
            header.destination = QV_XactSchedd;
            if (sender.connect(address(), SCHEDD_PORT) && sender.send(code, body, header) && replied)
                reply = sender.ack();
            if (!replied) {
                EXPECT_TRUE(sender.sendEndOfTransmission());
                EXPECT_TRUE(sender.closedByPeer(10000));
            }
        });
        return reply;
    }

    // A vector of names as the daemon reads one: its count, its growth
    // step, the strings.
    static Body& names(Body& body, const std::vector<std::string>& list) {
        body.i32((int)list.size()).i32(5);
        for (const std::string& n : list) body.str(n);
        return body;
    }

    int distribute(const std::vector<std::string>& clusters, const char* job = JOB) {
        Body body;
        body.str(job);
        names(body, clusters);
        return send("hostB", DistributeJobCmd, body);
    }

    // `cluster`'s machines for `step`, from `from`.
    int resources(const char* from, const char* cluster, const std::vector<std::string>& machines,
                  time_t when = DISPATCHED, const char* step = STEP) {
        Step* s = assignedStep(step, machines, "", when);
        Body body;
        body.str(step).str(cluster).i32((int)when);
        body.object(*s, QV_PROTOCOL_VERSION, routeWord(QV_XactCM, QV_XactSchedd, LocalResourcesTx));
        s->rel_ref("test");
        return send(from, LocalResourcesTx, body);
    }

    // `cluster`'s job and credential maps for job 7, from `from`.
    int jobMaps(const char* from, const char* cluster, const std::string& job_map, const std::string& cred_map) {
        Body body;
        body.str(cluster).str(JOB);
        body.i32(1).opaque(std::vector<unsigned char>(job_map.begin(), job_map.end()));
        body.i32(1).opaque(std::vector<unsigned char>(cred_map.begin(), cred_map.end()));
        return send(from, SendJobMapCmd, body);
    }

    int dispatch(const std::vector<std::string>& clusters, time_t when = DISPATCHED) {
        Step* s = assignedStep(STEP, {"hostE", "hostF"}, "", when);
        s->stepVars()->flags(StepVars::STEPVARS_FLAG_SCALE_ACROSS);
        s->stepVars()->clusterOption("scale_across");
        Body body;
        body.str(STEP);
        names(body, clusters);
        body.object(*s, QV_PROTOCOL_VERSION, routeWord(QV_XactCM, QV_XactSchedd, ScaleAcrossDispatchTx));
        s->rel_ref("test");
        return send("hostB", ScaleAcrossDispatchTx, body);
    }

    static int count(const FakePeer& peer, int code) {
        int n = 0;
        for (const Received& r : peer.journal()) n += !r.malformed && r.code == code;
        return n;
    }
    static bool waitFor(const FakePeer& peer, int code, int n, int ms = 20000) {
        return waitUntil([&] { return count(peer, code) >= n; }, ms);
    }

    FakeStartds fakes;
    FakePeer south;
    FakePeer east;
};

// The main road: distributed to south, east and an unconfigured west; east
// sends its machines before the dispatch, the dispatch names both and
// waits, and south's machines start the step in the same transaction: the
// start order reaches the machines of both clusters.
TEST_F(ScheddScaleAcrossTest, StepStartsOnceBothClustersSentTheirMachines) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(startDaemonsOnLoan());
    EXPECT_EQ(0, distribute({"south", "east", "west"})) << log.text();
    ASSERT_TRUE(waitFor(negotiator, DistributeFailCmd, 1)) << log.text();
    EXPECT_GE(log.find("DistributeJob: The remote cluster \"west\" is not configured."), 0) << log.text();
    EXPECT_GE(log.find("sending hostA.7 to: south  east  "), 0) << log.text();

    EXPECT_EQ(1, jobMaps("hostC", "south", "SOUTHJOB", "SOUTHCRED")) << log.text();
    EXPECT_EQ(1, jobMaps("hostD", "east", "EASTJOB", "EASTCRED")) << log.text();
    EXPECT_EQ(1, resources("hostD", "east", {"hostF"})) << log.text();
    EXPECT_EQ(1, dispatch({"south", "east"})) << log.text();
    EXPECT_GE(log.find("Dispatching step hostA.7.0 on cluster south."), 0) << log.text();
    EXPECT_GE(log.find("Dispatching step hostA.7.0 on cluster east."), 0) << log.text();
    EXPECT_EQ(-1, log.find("All clusters are ready to start step")) << "south has not sent its machines";

    EXPECT_EQ(1, resources("hostC", "south", {"hostE"})) << log.text();
    EXPECT_GE(log.find("All clusters are ready to start step hostA.7.0."), 0) << log.text();
    // Each cluster's machines get their own cluster's maps.
    EXPECT_TRUE(fakes.waitForLines("hostE", "job_map=SOUTHJOB cred_map=SOUTHCRED", 1, 20000))
        << joinedLines(fakes.journal("hostE")) << log.text();
    EXPECT_TRUE(fakes.waitForLines("hostF", "job_map=EASTJOB cred_map=EASTCRED", 1, 20000))
        << joinedLines(fakes.journal("hostF")) << log.text();
    EXPECT_TRUE(waitFor(south, RemoteJobStartingCmd, 1)) << log.text();
    EXPECT_TRUE(waitFor(east, RemoteJobStartingCmd, 1)) << log.text();
    EXPECT_EQ(1, count(negotiator, DistributeFailCmd));
    EXPECT_EQ(0, count(south, RemoteJobRemovedCmd));
}

// The refusals of 109 and what each cluster's central manager is told;
// nothing a refused delivery carries reaches the step.
TEST_F(ScheddScaleAcrossTest, ResourcesRefusedAsTheFailureTableSays) {
    StepSpec running{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    ASSERT_NO_FATAL_FAILURE(serve(true, {running}));
    ASSERT_NO_FATAL_FAILURE(tellVersions());
    EXPECT_EQ(0, distribute({"south"})) << log.text();
    struct Case {
        const char* what;
        const char* from;
        const char* cluster;
        const char* step;
        int ack;
        FakePeer* told;  // the central manager told, with `code`
        int code;
    } cases[] = {
        {"a gone step", "hostC", "south", "hostA.99.0", -1, &south, RemoteJobRemovedCmd},
        {"a step not idle", "hostC", "south", "hostA.7.1", -1, &south, RemoteScheddResetCmd},
        {"a cluster not of the step", "hostD", "east", STEP, -1, &east, RemoteJobRemovedCmd},
        {"south's machines", "hostC", "south", STEP, 1, nullptr, 0},
        {"a second delivery", "hostC", "south", STEP, -1, nullptr, 0},
        {"a host of south that is no central manager", "hostE", "south", STEP, (int)FakePeer::NO_ACK, nullptr, 0},
        {"south's manager naming east", "hostC", "east", STEP, -1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int before = c.told != nullptr ? count(*c.told, c.code) : 0;
        EXPECT_EQ(c.ack, resources(c.from, c.cluster, {"hostE"}, DISPATCHED, c.step)) << log.text();
        if (c.told != nullptr) {
            EXPECT_TRUE(waitFor(*c.told, c.code, before + 1)) << log.text();
        }
    }
    EXPECT_EQ(1, log.count("Received local resources from CM at hostC on cluster south for step hostA.7.0"))
        << log.text();
    EXPECT_EQ(1, log.count("unexpectedly sent resources for Step hostA.7.0")) << log.text();
}

// 108 only from north's manager or the named cluster's own: a host of no
// cluster and south's manager naming east are refused, east's map stays.
TEST_F(ScheddScaleAcrossTest, JobMapsOnlyFromTheirClustersManager) {
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(0, distribute({"south", "east"})) << log.text();
    EXPECT_EQ(1, jobMaps("hostD", "east", "EASTJOB", "EASTCRED")) << log.text();
    EXPECT_EQ((int)FakePeer::NO_ACK, jobMaps("hostF", "east", "BAD", "BAD")) << "a host of no configured cluster";
    EXPECT_EQ(0, jobMaps("hostC", "east", "BAD", "BAD")) << log.text();
    EXPECT_EQ(1, jobMaps("hostB", "south", "SOUTHJOB", "SOUTHCRED")) << "north's manager" << log.text();
    EXPECT_EQ(1, log.count("Maps for cluster east from hostC, which is no central manager of it, are refused."))
        << log.text();
    // The step in the store keeps east's first maps (the cluster with a
    // job map survives the reading).
    EXPECT_TRUE(programs.signal(daemon, SIGTERM));
    EXPECT_EQ(0, exitStatus());
    Step::install(WmStep::createWmStep);
    std::vector<Job*> stored = readStore();
    Step::install<Step>(nullptr);
    ASSERT_EQ(1u, stored.size());
    JobStepList::cursor_t c = nullptr;
    WmStep* step = dynamic_cast<WmStep*>(stored[0]->steps()->next(c));
    ASSERT_NE(nullptr, step);
    StepClusterSet::cursor_t sc = nullptr;
    ASSERT_NE(nullptr, step->stepCluster("east", sc));
    const datum* map = step->clusterAttribute(sc)->jobMap();
    ASSERT_NE(nullptr, map);
    EXPECT_EQ("EASTJOB", std::string(map->dptr, map->dsize));
}

// A restart reads the step's clusters back: east, which sent its job map,
// still takes its machines; south, which sent none, is no longer the step's.
TEST_F(ScheddScaleAcrossTest, RestartKeepsTheClustersWithAJobMap) {
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(0, distribute({"south", "east"})) << log.text();
    EXPECT_EQ(1, jobMaps("hostD", "east", "EASTJOB", "EASTCRED")) << log.text();
    int before = log.count("Setting job key range");
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    managers = false;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") > before; }, 20000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(tellVersions());
    EXPECT_EQ(1, resources("hostD", "east", {"hostF"})) << log.text();
    EXPECT_EQ(-1, resources("hostC", "south", {"hostE"})) << log.text();
    EXPECT_GE(log.find("Step cluster, south, not found for step hostA.7.0."), 0) << log.text();
}

// 173's answers: a missing job, a job without cluster information.
TEST_F(ScheddScaleAcrossTest, DistributionOfWhatCannotBeDistributed) {
    ASSERT_NO_FATAL_FAILURE(serve(false));
    EXPECT_EQ(1, distribute({"south"}, "hostA.99")) << log.text();
    EXPECT_EQ(2, distribute({"south"})) << log.text();
    EXPECT_EQ(0, count(negotiator, DistributeFailCmd));
}

// A cluster without a multicluster stanza of its own distributes nothing.
TEST_F(ScheddScaleAcrossTest, DistributionWithoutMulticlusterSettings) {
    config.set("CLUSTER_NAME", "nowhere");
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(3, distribute({"south"})) << log.text();
    EXPECT_GE(log.find("DistributeJob: A mult-cluster environment is not configured for this cluster."), 0)
        << log.text();
}

// A dispatch naming south only removes east and tells east's central
// manager; south's machines with another dispatch time vacate the step.
TEST_F(ScheddScaleAcrossTest, DispatchDropsTheClustersNotNamedAndMismatchedTimesVacate) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions());
    EXPECT_EQ(0, distribute({"south", "east"})) << log.text();
    EXPECT_EQ(1, dispatch({"south"})) << log.text();
    EXPECT_GE(log.find("Removing cluster east from step hostA.7.0."), 0) << log.text();
    EXPECT_TRUE(waitFor(east, RemoteJobRemovedCmd, 1)) << log.text();
    EXPECT_EQ(-1, resources("hostC", "south", {"hostE"}, DISPATCHED + 5)) << log.text();
    EXPECT_GE(log.find("is inconsistent with the step dispatch time"), 0) << log.text();
}

// Each cluster's reports wait on their own cluster's queue: with east's
// central manager away south's report arrives at once, and east's once
// east answers again.
TEST_F(ScheddScaleAcrossTest, EachClustersReportsGoOnItsOwnQueue) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions());
    EXPECT_EQ(0, distribute({"south", "east"})) << log.text();
    east.stop();
    EXPECT_EQ(1, dispatch({"south"})) << log.text();
    EXPECT_EQ(-1, resources("hostC", "south", {"hostE"}, DISPATCHED, "hostA.99.0")) << log.text();
    EXPECT_TRUE(waitFor(south, RemoteJobRemovedCmd, 1)) << log.text();
    EXPECT_EQ(0, count(east, RemoteJobRemovedCmd));
    ASSERT_TRUE(east.listen(NEGOTIATOR_PORT));
    EXPECT_TRUE(waitFor(east, RemoteJobRemovedCmd, 1, 30000)) << log.text();
}

// East never sends its machines: once the scale-across timeout has run
// out the step is vacated.
TEST_F(ScheddScaleAcrossTest, ResourcesThatDoNotComeVacateTheStep) {
    config.set("SCALE_ACROSS_TIMEOUT", "5");
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(tellVersions());
    EXPECT_EQ(0, distribute({"south", "east"})) << log.text();
    EXPECT_EQ(1, resources("hostC", "south", {"hostE"})) << log.text();
    EXPECT_EQ(1, dispatch({"south", "east"})) << log.text();
    EXPECT_TRUE(log.waitForLine("Step hostA.7.0 timed out waiting for resources.", 60000)) << log.text();
    EXPECT_EQ(-1, log.find("All clusters are ready to start step"));
}

// A failure report the central manager never answers is tried six times,
// then given up.
TEST_F(ScheddScaleAcrossTest, DistributionFailureReportGivesUpAfterItsRetries) {
    negotiator.answer(DistributeFailCmd, FakePeer::Reply::hangUp());
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(0, distribute({"west"})) << log.text();
    EXPECT_TRUE(log.waitForLine("to central manager 6 times. Giving up.", 60000)) << log.text();
    // A hang-up may also cost the queue's one at-once retry with a fresh
    // session, which is no attempt of the report's own.
    int delivered = count(negotiator, DistributeFailCmd);
    EXPECT_GE(delivered, 6);
    EXPECT_LE(delivered, 12);
    EXPECT_EQ(1, log.count("Giving up."));
}

// 187 from the central manager: east is marked down and the listed step
// vacated on a thread of its own.
TEST_F(ScheddScaleAcrossTest, ClusterFailureVacatesTheListedSteps) {
    ASSERT_NO_FATAL_FAILURE(serve());
    EXPECT_EQ(0, distribute({"south", "east"})) << log.text();
    Body body;
    body.str("east");
    names(body, {STEP});
    EXPECT_EQ(1, send("hostB", ClusterFailureCmd, body)) << log.text();
    EXPECT_TRUE(log.waitForLine("Received cluster name east from Central Manager on hostB.", 10000)) << log.text();
    EXPECT_TRUE(log.waitForLine("forceVacatesThread(void*): Found corresponding ScheddStep for hostA.7.0.", 20000))
        << log.text();
    Body stranger;
    stranger.str("east");
    names(stranger, {STEP});
    EXPECT_EQ((int)FakePeer::NO_ACK, send("hostC", ClusterFailureCmd, stranger)) << "only from north's manager";
}

}  // namespace
}  // namespace qvharness

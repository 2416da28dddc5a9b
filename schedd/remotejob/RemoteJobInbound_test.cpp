// A job of another cluster arriving at a real Quivr_schedd of cluster south
// on hostA (its inbound host), its user proxy the real program with the
// stand-in parser. North's outbound host hostC is a fake peer that sends
// the job in its phases and takes the return data; hostD is north's
// inbound host and no outbound one. What the sender reads, what the
// submitter is told, and what is left on south.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FakeSubmitter.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "job/ClusterInfo.h"
#include "job/SubmitReturnData.h"

namespace qvharness {
namespace {

const char* EXECUTABLE = "#!/bin/sh\necho step 0\n";
// Where the submission command on north waits (its results go through
// north's outbound daemon, which the test plays).
const int SUBMITTER_PORT = 9700;

// BIN names a directory, so the last path component is cut off: "/a/b/proxy" gives "/a/b".
std::string standInBin() {
    std::string path = QV_STANDIN_USERPROXY;
    return path.substr(0, path.rfind('/'));
}

// What one sending of 137 is made of.
struct Sending {
    // Only the connecting host changes with this. The job id is built from hostC and number
    // whatever the sender, so hostD can send hostC.5.
    const char* from = "hostC";
    int version = QV_PROTOCOL_VERSION;
    int number = 1;
    const char* owner = ORDINARY_NAME;
    const char* claimed_cluster = "north";  // the sending cluster the job names
    int step_var_flags = 0;
    std::string jcf = "step /bin/true\n";
};

class RemoteJobInboundTest : public ScheddDaemonTest {
protected:
    // The configuration has to be complete before SetUp starts the daemon. North's two roles lie
    // on different hosts, so that a known host of north without the outbound role can be tried as
    // a sender. The fake hostC answers each piece of return data with ack 1.
    RemoteJobInboundTest() : ScheddDaemonTest(5), north_outbound(block, "hostC") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "south");
        config.set("BIN", standInBin());
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_MULTICLUSTER");
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostD", "outbound_hosts = hostC"});
        north_outbound.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    }
    void SetUp() override {
        ScheddDaemonTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "the proxy takes an owner's identity only when started as root";
        // The proxy, run as the owner, reads the configuration too.
        ASSERT_EQ(0, chmod(tree.root().c_str(), 0755));
        // Listening starts before the daemon does, so there is a receiver for return data from the
        // first job on.
        ASSERT_TRUE(north_outbound.listen(SCHEDD_PORT));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // The credential claims uid 4242, which the store check later expects to be replaced. The
    // encoding must match what do_command reads: a leading distributing flag of 0 from version 180
    // on, then the job. The job is released once it has been written into the body.
    Body jobBody(const Sending& s, const Header& header) {
        Job* job = newSubmittedJob("hostC", s.number, s.owner, 4242, 1);
        if (s.step_var_flags != 0) {
            Step* step = job->steps()->first();
            step->stepVars()->flags(step->stepVars()->flags() | s.step_var_flags);
        }
        job->submittingCredential(job->credential());
        job->submitHost("hostC");
        job->submitDir("/tmp");
        job->socketPort(SUBMITTER_PORT);
        ClusterInfo* info = new ClusterInfo();
        info->submittingCluster("north");
        info->sendingCluster(s.claimed_cluster);
        info->requestedCluster("south");
        info->requestedClusterList().insert(string("south"));
        info->submittingUser(s.owner);
        job->clusterInfo(info);
        Body body;
        if (s.version >= 180) body.i32(0);
        body.object(*job, s.version, routeWord(header.origin, header.destination, RemoteJobCmd));
        job->rel_ref("newSubmittedJob");
        return body;
    }

    // The job up to its first acknowledgement on `peer`; that ack.
    int begin(FakePeer& peer, const Sending& s) {
        Header header;
        header.origin = QV_XactSchedd;
        header.destination = QV_XactSchedd;
        header.version = s.version;
        if (!peer.connect(address(), SCHEDD_PORT) || !peer.send(RemoteJobCmd, jobBody(s, header), header))
            return FakePeer::NO_ACK;
        return peer.ack();
    }
    // The rest after a first acknowledgement 1: each later ack read.
    std::vector<int> finish(FakePeer& peer, const Sending& s) {
        std::vector<int> acks;
        if (!peer.sendRecord(Body().netFile(EXECUTABLE)) || !peer.sendRecord(Body().i32(1)) ||
            !peer.sendRecord(Body().netFile(s.jcf)))
            return acks;
        int second = peer.ack();
        if (second == (int)FakePeer::NO_ACK) return acks;
        acks.push_back(second);
        if (second != 1 || s.version < 180) return acks;
        int third = peer.ack();
        if (third != (int)FakePeer::NO_ACK) acks.push_back(third);
        return acks;
    }
    // A first ack other than 1 ends the exchange, so a refused sender gives a single entry such as
    // {5}. Otherwise the acks of finish follow it.
    std::vector<int> send(const Sending& s) {
        std::vector<int> acks;
        FakePeer peer(block, s.from);
        int first = begin(peer, s);
        if (first == (int)FakePeer::NO_ACK) return acks;
        acks.push_back(first);
        if (first != 1) return acks;
        std::vector<int> rest = finish(peer, s);
        acks.insert(acks.end(), rest.begin(), rest.end());
        return acks;
    }

    // The final return data north's outbound host got for `job_id`.
    std::vector<SubmitReturnData*> returned(const std::string& job_id) {
        std::vector<SubmitReturnData*> got;
        for (const Received& r : north_outbound.journal()) {
            if (r.endOfTransmission() || r.code != RemoteReturnCmd) continue;
            Element* e = nullptr;
            readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& st) { return Element::route_decode(st, e) != 0; });
            SubmitReturnData* data = dynamic_cast<SubmitReturnData*>(e);
            if (data == nullptr) {
                Element::discard(e);
                continue;
            }
            if (job_id == data->job_id.c_str()) {
                data->get_ref("test");
                got.push_back(data);
            } else {
                Element::discard(e);
            }
        }
        return got;
    }
    // The text of the first final return data for `job_id` within 10 s.
    std::string finalText(const std::string& job_id, int* cmd = nullptr, int* rc = nullptr) {
        std::string text;
        waitUntil(
            [&] {
                for (SubmitReturnData* d : returned(job_id)) {
                    if (d->data_type == FINAL_DATA && text.empty()) {
                        text = d->messages().c_str();
                        if (cmd) *cmd = d->cmd;
                        if (rc) *rc = d->return_code;
                    }
                    d->rel_ref("test");
                }
                return !text.empty();
            },
            10000);
        return text;
    }
    // A glob that fails or matches nothing counts as 0 files.
    int spooledJobCommandFiles() {
        glob_t found;
        int n = glob((tree.spool() + "/job*.jcf").c_str(), 0, nullptr, &found) == 0 ? (int)found.gl_pathc : 0;
        globfree(&found);
        return n;
    }

    FakePeer north_outbound;
};

// All cases run against one daemon, so each needs its own job number and the count of stored jobs
// grows from case to case.
TEST_F(RemoteJobInboundTest, TheReceiverAcknowledgesInPhasesAndKeepsNothingOfARefusal) {
    struct Case {
        const char* name;
        Sending sending;
        std::vector<int> acks;
        const char* final_text;  // the start of the submitter's final text; null: none awaited
        bool stored;
    };
    auto with = [](std::function<void(Sending&)> change) {
        Sending s;
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"Version180TakenWithAThirdAck", with([](Sending& s) { s.number = 1; }), {1, 1, 0},
         "Job hostC.1 has been submitted to cluster \"south\"\n", true},
        {"Version179NoThirdAck", with([](Sending& s) { s.number = 2; s.version = 179; }), {1, 1},
         "Job hostC.2 has been submitted to cluster \"south\"\n", true},
        {"TheSendersClusterNotTheOneClaimed", with([](Sending& s) { s.number = 3; s.claimed_cluster = "east"; }),
         {1, 1, 0}, "Job hostC.3 has been submitted to cluster \"south\"\n", true},
        {"ScaleAcrossWhereSouthIsNoMainCluster",
         with([](Sending& s) { s.number = 4; s.step_var_flags = StepVars::STEPVARS_FLAG_SCALE_ACROSS; }), {2},
         "2539-895 Cluster north and cluster south do not have the same main scale-across cluster", false},
        {"NotAnOutboundHostOfNorth", with([](Sending& s) { s.number = 5; s.from = "hostD"; }), {5}, nullptr, false},
        {"TheParserRefuses", with([](Sending& s) { s.number = 6; s.jcf = "no such keyword\n"; }), {1, 0}, "", false},
        {"OwnedByRoot", with([](Sending& s) { s.number = 7; s.owner = "root"; }), {1, 0},
         "2539-829 The mapped user name root for job hostC.7 is not a valid user on cluster south.\n", false},
        {"OwnedByANameUnknownHere", with([](Sending& s) { s.number = 8; s.owner = "qv_nobody_here"; }), {1, 0},
         "2539-829 The mapped user name qv_nobody_here", false},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.acks, send(c.sending)) << log.text();
        std::string id = "hostC." + std::to_string(c.sending.number);
        if (c.final_text != nullptr) {
            int cmd = 0, rc = 0;
            std::string text = finalText(id, &cmd, &rc);
            // The text must begin with the expected one. The empty string given for the parser's
            // refusal matches any text, so that case rests on cmd and rc.
            EXPECT_EQ(0u, text.find(c.final_text)) << text << log.text();
            // Only the scale-across refusal, known by its ack 2, reports -1 as its command; the
            // other awaited results carry JobArrivedCmd.
            EXPECT_EQ(c.stored ? JobArrivedCmd : (c.acks == std::vector<int>{2} ? -1 : JobArrivedCmd), cmd);
            EXPECT_EQ(c.stored ? 0 : -1, rc);
        }
        if (c.stored) stored++;
        // Nothing of a refused job stays in the spool.
        EXPECT_TRUE(waitUntil([&] { return spooledJobCommandFiles() == stored; }, 10000))
            << spooledJobCommandFiles() << " job command files for " << stored << " jobs";
    }
    EXPECT_EQ(1, log.count("(MUSTER) RemoteJobInboundTransaction::do_command: Job hostC.5 from hostD is refused"));

    // The store after a restart holds the taken jobs alone, owned by
    // nobody's account here although the sent credential said 4242.
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
    // The callback captures nothing, so it can reach the vector only because that is static. A
    // static outlives the test, hence the clearing before use.
    static std::vector<Job*> scanned;
    scanned.clear();
    store.scan([](Job* job) {
        scanned.push_back(job);
        return 0;
    });
    struct passwd* nobody = getpwnam(ORDINARY_NAME);
    ASSERT_NE(nullptr, nobody);
    std::vector<std::string> ids;
    for (Job* job : scanned) {
        ids.push_back(job->id().c_str());
        EXPECT_STREQ(ORDINARY_NAME, job->credential()->userName().c_str());
        // The uid must be the local account's, not the 4242 that was sent.
        EXPECT_EQ((int)nobody->pw_uid, job->credential()->uid());
        // Holds for hostC.3 too, although that job claimed to come from east.
        EXPECT_STREQ("north", job->clusterInfo()->sendingCluster().c_str());
        EXPECT_STREQ("hostA", job->host().c_str());
        job->rel_ref("scan");
    }
    // Sorted so that the comparison does not depend on the order of the scan.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<std::string>{"hostC.1", "hostC.2", "hostC.3"}), ids);
}

TEST_F(RemoteJobInboundTest, TheSameJobTwiceAtOnceIsReceivedOneAfterTheOther) {
    Sending s;
    s.number = 9;
    FakePeer first(block, "hostC");
    // With the first ack read and no file sent, this reception stays open and keeps holding the id
    // hostC.9.
    ASSERT_EQ(1, begin(first, s)) << log.text();
    std::atomic<int> second_ack{FakePeer::NO_ACK};
    std::atomic<bool> answered{false};
    std::thread second([&] {
        FakePeer peer(block, "hostC");
        second_ack = begin(peer, s);
        answered = true;
    });
    // The second is read and waits on the first.
    EXPECT_TRUE(waitUntil([&] { return log.count("RemoteJobCmd: job hostC.9 is received.") == 2; }, 10000))
        << log.text();
    EXPECT_FALSE(answered.load());
    // Completing the first reception stores the job and frees the id, which lets the second go on.
    EXPECT_EQ((std::vector<int>{1, 0}), finish(first, s)) << log.text();
    second.join();
    // The second now tries to insert an id that is already stored, and so gets ack 3.
    EXPECT_EQ(3, second_ack.load()) << log.text();
}

}  // namespace
}  // namespace qvharness

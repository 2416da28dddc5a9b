// A job for cluster south submitted to a real Quivr_schedd of north on
// hostA (north's outbound host), sent to south's inbound daemons hostC and
// hostE, both fake peers: each refusal of the first acknowledgement logged
// as such, with no failover and nothing of the job left here; a daemon
// that cannot be reached tried six times, then the next; none reachable,
// the waiting command on hostB told 2539-837.
#include <glob.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FakeSubmitter.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "job/ClusterInfo.h"
#include "job/ReturnData.h"
#include "job/SubmitReturnData.h"

namespace qvharness {
namespace {

const int COMMAND_PORT = 9791;

class RemoteJobOutboundTest : public ScheddDaemonTest {
protected:
    RemoteJobOutboundTest() : ScheddDaemonTest(5), command(block, "hostB") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "north");
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_MULTICLUSTER");
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostA",
                                   "central_manager_hosts = hostB"});
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostC hostE", "outbound_hosts = hostD"});
        command.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    }
    void SetUp() override {
        ScheddDaemonTest::SetUp();
        ASSERT_TRUE(command.listen(COMMAND_PORT));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    // A job of nobody's for south through 34 from hostB, with `credentials`
    // as its record 7: its id.
    std::string submit(int credentials = 0) {
        std::string id;
        runAs(ORDINARY_USER, [&] {
            FakeSubmitter submitter(block, "hostB");
            int number = submitter.jobNumber(address(), SCHEDD_PORT).second;
            ASSERT_GT(number, 0);
            struct passwd* nobody = getpwnam(ORDINARY_NAME);
            ASSERT_NE(nullptr, nobody);
            Job* job = newSubmittedJob("hostA", number, ORDINARY_NAME, (int)nobody->pw_uid, 1);
            job->credential()->gid((int)nobody->pw_gid);
            job->socketPort(COMMAND_PORT);
            ClusterInfo* info = new ClusterInfo();
            info->submittingCluster("north");
            info->submittingUser(ORDINARY_NAME);
            info->requestedClusterList().insert(string("south"));
            job->clusterInfo(info);
            id = job->id().c_str();
            FakeSubmitter::Submission what;
            what.executables = {"#!/bin/sh\necho step 0\n"};
            what.credentials = credentials;
            FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, what);
            EXPECT_EQ(1, got.first);
            EXPECT_EQ(1, got.second);
            job->rel_ref("newSubmittedJob");
        });
        return id;
    }
    int spoolFiles() {
        glob_t found;
        int n = glob((tree.spool() + "/job*").c_str(), 0, nullptr, &found) == 0 ? (int)found.gl_pathc : 0;
        globfree(&found);
        return n;
    }
    int received(const FakePeer& peer, int code) {
        int n = 0;
        for (const Received& r : peer.journal()) n += r.code == code;
        return n;
    }
    // The waiting command's results for `id`: each text with its rc.
    std::vector<std::pair<std::string, int>> results(const std::string& id) {
        std::vector<std::pair<std::string, int>> got;
        for (const Received& r : command.journal()) {
            if (r.endOfTransmission() || r.code != RemoteReturnCmd) continue;
            Element* e = nullptr;
            readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& st) { return Element::route_decode(st, e) != 0; });
            SubmitReturnData* data = dynamic_cast<SubmitReturnData*>(e);
            if (data != nullptr && id == data->job_id.c_str())
                got.push_back({data->messages().c_str(), data->return_code});
            Element::discard(e);
        }
        return got;
    }

    // The first result for `id` with return code `rc` within `ms`; "" when none came.
    std::string resultWith(const std::string& id, int rc, int ms) {
        std::string text;
        waitUntil(
            [&] {
                for (const auto& r : results(id))
                    if (r.second == rc && text.empty()) text = r.first;
                return !text.empty();
            },
            ms);
        return text;
    }

    FakePeer command;
};

TEST_F(RemoteJobOutboundTest, ARefusalOfTheFirstAckIsFinalAndRemovesTheLocalCopy) {
    FakePeer second(block, "hostE");
    second.answer(RemoteJobCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(second.listen(SCHEDD_PORT));
    struct Case {
        int ack;
        const char* logged;  // after "<job id>" or the daemon's name
    };
    const std::vector<Case> cases = {
        {2, "Remote Schedd hostC received an invalid copy of Job "},
        {3, "Remote Schedd hostC was unable to insert Job "},
        {4, "Remote Schedd hostC was unable to find recently arrived job "},
        {5, "2512-258 Remote Schedd hostC is not configured as an inbound_hosts for this cluster."},
        {6, "Remote Schedd hostC is in the drained state."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ack);
        FakePeer first(block, "hostC");
        first.answer(RemoteJobCmd, FakePeer::Reply::ack(c.ack));
        ASSERT_TRUE(first.listen(SCHEDD_PORT));
        std::string id = submit();
        EXPECT_TRUE(first.waitForReceived(1, 10000)) << log.text();
        EXPECT_TRUE(log.waitForLine(c.logged, 10000)) << log.text();
        EXPECT_TRUE(waitUntil([&] { return spoolFiles() == 0; }, 10000)) << log.text();
        EXPECT_TRUE(waitUntil([&] { return !results(id).empty(); }, 10000));
        std::vector<std::pair<std::string, int>> told = results(id);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ("Job " + id + " assigned to local outbound Schedd hostA.\n", told[0].first);
        first.stop();
    }
    EXPECT_EQ(0, received(second, RemoteJobCmd)) << "no failover after a refusal";
}

TEST_F(RemoteJobOutboundTest, AnUnreachableDaemonIsTriedSixTimesThenTheNextThenTheSubmitterIsTold) {
    FakePeer second(block, "hostE");
    second.answer(RemoteJobCmd, FakePeer::Reply::ack(5));
    ASSERT_TRUE(second.listen(SCHEDD_PORT));
    std::string id = submit();
    EXPECT_TRUE(second.waitForReceived(1, 20000)) << log.text();
    EXPECT_EQ(1, log.count("Failed to send remote job " + id + " to Schedd on hostC, 6 times."));
    EXPECT_TRUE(waitUntil([&] { return spoolFiles() == 0; }, 10000)) << log.text();
    second.stop();

    // Neither answers: the submitter hears 2539-837 with rc -2, and the
    // local copy goes.
    std::string next = submit();
    std::string text = resultWith(next, -2, 30000);
    EXPECT_EQ("qvsubmit: 2539-837 The job " + next + " failed to connect to the remote Schedd.\n", text);
    EXPECT_EQ(1, log.count("Failed to send remote job " + next + " to Schedd on hostE, 6 times."));
    EXPECT_TRUE(waitUntil([&] { return spoolFiles() == 0; }, 10000)) << log.text();
}

// 138 only with a daemon's credential from a machine of north; a forwarded
// or submitted job for another cluster whose owner's exported credentials
// come along is refused with final return data, and nothing stays.
TEST_F(RemoteJobOutboundTest, ForwardsOnlyFromThisClustersDaemonsAndNoCredentialsGoAlong) {
    struct Case {
        const char* what;
        const char* from;
        Who who;
    } cases[] = {
        {"from a host of south", "hostC", DAEMON_USER},
        {"with a user's credential", "hostB", ORDINARY_USER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ack = 0;
        runAs(c.who, [&] {
            FakePeer peer(block, c.from);
            ack = peer.connect(address(), SCHEDD_PORT) && peer.send(ForwardRemoteJobCmd, Body().i32(0)) ? peer.ack()
                                                                                                      : 0;
        });
        EXPECT_EQ((int)FakePeer::NO_ACK, ack) << log.text();
    }

    std::string id = submit(1);
    std::string text = resultWith(id, -1, 10000);
    EXPECT_EQ("Unable to forward credentials for Job " + id + ".\n", text);
    EXPECT_TRUE(waitUntil([&] { return spoolFiles() == 0; }, 10000)) << log.text();
}

}  // namespace
}  // namespace qvharness

// The move of a job at a real Quivr_schedd of cluster north on hostA
// (hostB is north's central manager and a job-queue daemon machine, and
// the move command waits there; hostC and hostD are south's daemons, hostE
// north's outbound host, which is no machine of north): the
// move's holds and refusals (143), the removal after south took the job
// (144), the release when it did not, and the removal of a duplicate
// (148), with the mail each sends and who may ask for them.
#include <string>
#include <vector>

#include "MailSink.h"
#include "RemoteCmdTestRecords.h"
#include "ScheddDaemonTest.h"
#include "SendersByUser.h"
#include "job/ClusterInfo.h"
#include "job/MoveJobParms.h"
#include "job/QvHoldParms.h"

namespace qvharness {
namespace {

class ScheddMoveJobTest : public ScheddDaemonTest {
protected:
    ScheddMoveJobTest() : ScheddDaemonTest(5), sink(QV_MAIL_CAPTURE, tree.root() + "/mail") {
        config.setMachines({"hostA", "hostB"});
        config.setMachineLines("hostA", {"gateway = true"});
        config.set("MULTICLUSTER_ENABLED", "true");
        config.set("CLUSTER_NAME", "north");
        config.set("MAIL_PROGRAM", sink.program());
        // North's only outbound host, hostE, is no machine here.
        config.addStanza("north", {"type = multicluster", "inbound_hosts = hostA", "outbound_hosts = hostE",
                                   "central_manager_hosts = hostB"});
        config.addStanza("south", {"type = multicluster", "inbound_hosts = hostC", "outbound_hosts = hostD"});
        negotiator.answer(HoldCmd, FakePeer::Reply::ack(1));
        // Jobs 1 to 4 of two idle steps, moved to south on a command of
        // north, submitted by nobody on north; job 4 is interactive.
        job_shape = [this](Job& job) {
            ClusterInfo* info = new ClusterInfo();
            info->submittingCluster("north");
            info->submittingUser("nobody");
            info->requestedCluster("south");
            info->_cmd_cluster = "north";
            info->transferRequest(1);
            job.clusterInfo(info);
            job.name(("job" + std::to_string(job.number())).c_str());
            if (job.number() == 4) job.step_type = Job::INTERACTIVE;
        };
        const StepSpec idle = {Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        for (int number = 1; number <= 4; number++) storeJob(number, {idle, idle});
        // Job 5's second step runs; job 6's is under a move hold already.
        storeJob(5, {idle, {Step::STATE_RUNNING, true, Status::STATE_RUNNING, false}});
        StepSpec moving = idle;
        moving.flags = Step::FLAG_MOVE_JOB_HOLD;
        storeJob(6, {idle, moving});
    }

    // One transaction from `from` as `who`: its ack, or NO_ACK within
    // `timeout_ms` (a refused sender is never answered).
    int send(const char* from, int code, const Body& body, Who who = DAEMON_USER, int timeout_ms = 10000) {
        int ack = FakePeer::NO_ACK;
        runAs(who, [&] {
            FakePeer peer(block, from);
            peer.setTimeout(timeout_ms);
            if (peer.connect(address(), SCHEDD_PORT) && peer.send(code, body)) ack = peer.ack();
        });
        return ack;
    }

    bool removed(int job) {
        std::string id = "hostA." + std::to_string(job);
        return log.waitForLine("REMOVE_STEP: Step " + id + ".0 starting remove.", 20000) &&
               log.waitForLine("REMOVE_STEP: Step " + id + ".1 starting remove.", 20000);
    }

    MailSink sink;
};

// The central manager's move order for `job` to `cluster`, for the command
// waiting on hostB at `port`.
Body moveBody(const char* job, const char* cluster, int port) {
    MoveJobParms* parms = new MoveJobParms();
    parms->get_ref("test");
    parms->job_id = job;
    parms->cluster_name = cluster;
    routeRecord(*parms, "north", cluster, "hostB", port, "nobody", 65534);
    Body body;
    body.object(*parms, QV_PROTOCOL_VERSION, routeWord(QV_XactCM, QV_XactSchedd, MoveJobCmd));
    parms->rel_ref("test");
    return body;
}

// The move's failures as one table: what the command hears (code 143) and
// whether the central manager is asked to release the move holds; a
// second order from a host that is not the central manager is refused.
TEST_F(ScheddMoveJobTest, FailedMovesReleaseTheirHoldsUnlessAnotherMoveRuns) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    struct Case {
        const char* what;
        const char* job;
        const char* cluster;
        int rc;
        const char* text;
        bool released;
    } cases[] = {
        {"a job that is not here", "hostA.77", "south", -33, "Cannot move job hostA.77 because the job was not found.",
         true},
        {"a running second step", "hostA.5", "south", -32,
         "2512-383 Cannot move job hostA.5 because step hostA.5.1 is not in an idle state.", true},
        {"a step already moving", "hostA.6", "south", -32,
         "2512-388 Cannot move job hostA.6 because the job is already in the process of being moved.", false},
        {"no outbound daemon toward the target", "hostA.1", "south", -4,
         "2512-256 An outbound schedd for cluster south is not configured.", true},
    };
    int port = block.port() + 20;
    size_t releases = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port++;
        FakePeer command(block, "hostB");
        command.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
        ASSERT_TRUE(command.listen(port));
        EXPECT_EQ(-1, send("hostB", MoveJobCmd, moveBody(c.job, c.cluster, port)));
        ASSERT_TRUE(waitUntil([&] { return !resultsFor(command, port).empty(); }, 20000)) << log.text();
        std::vector<Record<ReturnData>> got = resultsFor(command, port);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(MoveJobCmd, got[0]->cmd);
        EXPECT_EQ(FINAL_DATA, got[0]->data_type);
        EXPECT_EQ(c.rc, got[0]->return_code);
        EXPECT_NE(std::string::npos, std::string(got[0]->messages().c_str()).find(c.text))
            << got[0]->messages().c_str();
        if (c.released) {
            releases++;
            ASSERT_TRUE(waitUntil([&] { return journalOf(negotiator, HoldCmd).size() == releases; }, 20000));
            Record<QvHoldParms> release = journalled<QvHoldParms>(journalOf(negotiator, HoldCmd).back());
            ASSERT_TRUE(release);
            EXPECT_EQ(QV_HOLD_REL_MOVE_JOB, release->hold_type);
            ASSERT_EQ(1, release->job_list.size());
            EXPECT_EQ(c.job, std::string(release->job_list[0].c_str()));
        }
    }
    EXPECT_EQ(releases, journalOf(negotiator, HoldCmd).size());
    // From a machine that is not the central manager: never read.
    EXPECT_EQ((int)FakePeer::NO_ACK, send("hostA", MoveJobCmd, moveBody("hostA.2", "south", port), DAEMON_USER, 5000));
    EXPECT_EQ(-1, log.find("Cannot move job hostA.2"));
}

TEST_F(ScheddMoveJobTest, MovedJobsAreRemovedOnlyWhenTheTargetTookThem) {
    ASSERT_TRUE(sink.ok());
    ASSERT_NO_FATAL_FAILURE(startServing());

    // Refused before the body is read: job 2 stays (the last check).
    const int REFUSED_WAIT = 5000;
    EXPECT_EQ((int)FakePeer::NO_ACK,
              send("hostC", RemoveMovedJobCmd, Body().str("hostA.2").i32(0), DAEMON_USER, REFUSED_WAIT));
    EXPECT_EQ((int)FakePeer::NO_ACK,
              send("hostB", RemoveMovedJobCmd, Body().str("hostA.2").i32(0), ORDINARY_USER, REFUSED_WAIT));
    EXPECT_EQ((int)FakePeer::NO_ACK,
              send("hostD", RemoveDuplicateRemoteJobCmd, Body().str("hostA.2"), DAEMON_USER, REFUSED_WAIT));
    EXPECT_EQ((int)FakePeer::NO_ACK,
              send("hostB", RemoveDuplicateRemoteJobCmd, Body().str("hostA.2"), ORDINARY_USER, REFUSED_WAIT));

    // South did not take job 2: its move hold is released, the job stays.
    EXPECT_EQ(1, send("hostA", RemoveMovedJobCmd, Body().str("hostA.2").i32(-5)));
    ASSERT_TRUE(waitUntil([&] { return journalOf(negotiator, HoldCmd).size() == 1; }, 20000)) << log.text();
    {
        Record<QvHoldParms> release = journalled<QvHoldParms>(journalOf(negotiator, HoldCmd)[0]);
        ASSERT_TRUE(release);
        EXPECT_EQ(QV_HOLD_REL_MOVE_JOB, release->hold_type);
        ASSERT_EQ(1, release->job_list.size());
        EXPECT_EQ("hostA.2", std::string(release->job_list[0].c_str()));
    }
    // A job that is gone is acknowledged and logged.
    EXPECT_EQ(1, send("hostB", RemoveMovedJobCmd, Body().str("hostA.99").i32(0)));
    EXPECT_TRUE(log.waitForLine("Job hostA.99 not found.", 10000));
    EXPECT_EQ(-1, send("hostB", RemoveMovedJobCmd, Body()));

    // South took jobs 1 and 4: the user is mailed and the steps removed;
    // job 3 is a duplicate there.
    EXPECT_EQ(1, send("hostB", RemoveMovedJobCmd, Body().str("hostA.1").i32(0)));
    EXPECT_EQ(1, send("hostB", RemoveMovedJobCmd, Body().str("hostA.4").i32(0)));
    EXPECT_EQ(1, send("hostB", RemoveDuplicateRemoteJobCmd, Body().str("hostA.3")));
    EXPECT_TRUE(removed(1)) << log.text();
    EXPECT_TRUE(removed(3)) << log.text();
    EXPECT_TRUE(removed(4)) << log.text();
    ASSERT_TRUE(sink.waitForMessages(3, 20000)) << log.text();

    struct Mailed {
        const char* subject;
        std::vector<const char*> lines;
    } mailed[] = {
        {"job1", {"Quiverstack Job step: hostA.1", "Your job has been moved to cluster south.",
                  "The job will be cancelled on cluster north."}},
        {"job4", {"Quiverstack Job step: hostA.4", "Your job has been moved to cluster south."}},
        {"job3", {"Quiverstack Job step: hostA.3",
                  "This job has been submitted to cluster south, but there is already a job with the same name on "
                  "that cluster.",
                  "The job will be cancelled on cluster south."}},
    };
    std::vector<MailSink::Message> mails = sink.messages();
    for (const Mailed& m : mailed) {
        SCOPED_TRACE(m.subject);
        const MailSink::Message* mail = nullptr;
        for (const MailSink::Message& got : mails)
            if (got.header("Subject") == m.subject) mail = &got;
        ASSERT_NE(nullptr, mail);
        EXPECT_EQ(std::vector<std::string>{"nobody@hostA"}, mail->recipients());
        for (const char* line : m.lines) EXPECT_NE(std::string::npos, mail->body().find(line)) << mail->body();
    }
    EXPECT_EQ(3u, mails.size());
    // Job 2 stays; nothing else was released.
    EXPECT_EQ(-1, log.find("REMOVE_STEP: Step hostA.2.0"));
    EXPECT_EQ(1u, journalOf(negotiator, HoldCmd).size());

    // The central manager hears of the removed steps, except the
    // duplicate's.
    auto toldOf = [&](const std::string& text) {
        for (const Received& r : negotiator.journal())
            if (carriesText(r.body, text)) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return toldOf("hostA.1.0") && toldOf("hostA.1.1") && toldOf("hostA.4.1"); }, 20000)) << log.text();
    EXPECT_FALSE(toldOf("hostA.3.0"));
    EXPECT_FALSE(toldOf("hostA.3.1"));
}

}  // namespace
}  // namespace qvharness

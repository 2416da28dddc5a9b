// A remote job's output files sent home, through real machine queues, in
// one process (the daemon object of ScheddReportingDaemon.h plays south's
// daemon on hostA): north's inbound daemons hostB and hostC are fake peers
// that answer CopyOutputFilesCmd as the test says and take the mail that
// goes to north (RemoteMailCmd). Each case ends with the job gone from
// south and the outcome mailed to the submitting user through north.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CopyOutputFilesOutboundTx.h"
#include "ScheddJob.h"
#include "ScheddReportingDaemon.h"
#include "config/MClusterLists.h"
#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "job/ClusterInfo.h"
#include "support/ConfigFixtures.h"
#include "util/MailSettings.h"

QV_REPORTING_DAEMON_ENVIRONMENT

using namespace qvharness;

namespace {

const int SCHEDD_STREAM_PORT = 9605;

const char* const STANZAS =
    "hostA: type = machine\n"
    "   gateway = true\n"
    "south: type = multicluster\n"
    "   inbound_hosts = hostA\n"
    "   outbound_hosts = hostA\n"
    "north: type = multicluster\n"
    "   inbound_hosts = hostB hostC\n";

// The bytes of a journalled body, for finding a text in it.
std::string bodyBytes(const std::vector<unsigned>& words) {
    std::string out;
    for (unsigned w : words)
        for (int shift = 24; shift >= 0; shift -= 8) out += (char)((w >> shift) & 0xff);
    return out;
}

// A receiver's answer to the job: its acknowledgements in order.
FakePeer::Reply acks(std::vector<int> values) {
    return FakePeer::Reply::custom([values](QvStream& stream, const Received&) {
        stream.encode();
        for (int v : values)
            if (!stream.route(v) || !stream.endofrecord(TRUE)) return false;
        return true;
    });
}

class CopyOutputFilesOutboundTest : public ::testing::Test {
protected:
    void SetUp() override {
        MailSettings::setMailProgram("/bin/true");
        ReadResult r = readWritten(dir, "ADMIN_FILE = Quivr_admin\nCLUSTER_NAME = south\nMULTICLUSTER_ENABLED = true\n",
                                   STANZAS);
        ASSERT_TRUE(r.config != nullptr) << r.errors;
        ASSERT_EQ(1, QvConfig::load(*r.config));
    }
    void TearDown() override { QvConfig::initialize(); }

    // A job of nobody submitted on north, its step completed, filed here.
    WmJob* fileJob(int number) {
        WmJob* job = makeJob(number);
        EXPECT_EQ(0, wm().insertJob(job, 1));
        return job;
    }
    static WmJob* makeJob(int number) {
        WmJob* job = static_cast<WmJob*>(Job::allocate());
        job->get_ref("test");
        job->host("hostN");
        job->number(number);
        job->id(("hostN." + std::to_string(number)).c_str());
        job->submitHost("hostN");
        job->schedulerId(OWN);
        job->step_type = Job::BATCH;
        WmStep* step = static_cast<WmStep*>(Step::allocate());
        step->id(("hostN." + std::to_string(number) + ".0").c_str());
        step->state(Step::STATE_COMPLETED);
        job->addStep(step);
        step->job(job);
        ClusterInfo* info = new ClusterInfo();
        info->submittingCluster("north");
        info->submittingUser("nobody");
        job->clusterInfo(info);
        return job;
    }
    static bool filed(WmJob* job) {
        string id = job->id();
        ScheddJob* sj = wm().findJob(id);
        if (sj != nullptr) sj->rel_jobRef("test");
        return sj != nullptr;
    }
    // Sends the job home to north's daemons as the job's end does.
    static void sendHome(WmJob* job) {
        string id = job->id();
        ScheddJob* sj = wm().findJob(id);
        ASSERT_NE(nullptr, sj);
        SimpleVector<QvMachine*> schedds;
        ASSERT_EQ(0, getRemoteScheddList(string("north"), schedds));
        ASSERT_EQ(1, (new CopyOutputFilesOutboundTx(sj, schedds))->queueOnFirst());
        sj->rel_jobRef("test");
    }

    ScratchDir dir;
};

// What north's first daemon answers, and what the user hears; the second
// daemon is not tried once the first was reached.
TEST_F(CopyOutputFilesOutboundTest, AnAttemptThatReachesTheClusterEndsTheJob) {
    struct Case {
        const char* what;
        std::vector<int> answer;
        const char* mailed;  // in the mail's body
    } cases[] = {
        {"copied", {1, 1}, "have been successfully copied from cluster south to cluster north Schedd hostB"},
        {"refused after the files", {1, 0}, nullptr},
        {"refused before the files", {0}, "have not been copied from cluster south to cluster north Schedd hostB"},
        {"no cluster information there", {2}, "The job has no cluster information for the remote Schedd"},
    };
    int number = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePeer first(block(), "hostB"), second(block(), "hostC");
        first.answer(CopyOutputFilesCmd, acks(c.answer));
        first.answer(RemoteMailCmd, FakePeer::Reply::ack(1));
        second.answer(CopyOutputFilesCmd, acks({1, 1}));
        ASSERT_TRUE(first.listen(SCHEDD_STREAM_PORT));
        ASSERT_TRUE(second.listen(SCHEDD_STREAM_PORT));
        WmJob* job = fileJob(number++);
        sendHome(job);
        EXPECT_TRUE(waitUntil([&] { return !filed(job); }, 20000)) << job->id().c_str();
        EXPECT_EQ(1, countOf(first, CopyOutputFilesCmd));
        if (c.mailed != nullptr) {
            Received mail;
            ASSERT_TRUE(firstOf(first, RemoteMailCmd, mail, 20000));
            std::string body = bodyBytes(mail.body);
            EXPECT_NE(std::string::npos, body.find("nobody")) << body;
            EXPECT_NE(std::string::npos, body.find(job->id().c_str())) << body;
            EXPECT_NE(std::string::npos, body.find(c.mailed)) << body;
        }
        EXPECT_EQ(0, countOf(second, CopyOutputFilesCmd));
        if (filed(job)) unfileJob(wm(), job);
        job->rel_ref("test");
    }
}

// A daemon that never answers is tried six times, then the next; when every
// daemon has failed the user is told and the job ends here.
TEST_F(CopyOutputFilesOutboundTest, EveryDaemonIsTriedSixTimesInTurn) {
    FakePeer first(block(), "hostB"), second(block(), "hostC");
    first.answer(CopyOutputFilesCmd, FakePeer::Reply::hangUp());
    first.answer(RemoteMailCmd, FakePeer::Reply::ack(1));
    second.answer(CopyOutputFilesCmd, FakePeer::Reply::hangUp());
    ASSERT_TRUE(first.listen(SCHEDD_STREAM_PORT));
    ASSERT_TRUE(second.listen(SCHEDD_STREAM_PORT));
    WmJob* job = fileJob(30);
    sendHome(job);
    ASSERT_TRUE(waitUntil([&] { return !filed(job); }, 60000));
    EXPECT_EQ(1 + CopyOutputFilesOutboundTx::RETRIES, countOf(first, CopyOutputFilesCmd));
    EXPECT_EQ(1 + CopyOutputFilesOutboundTx::RETRIES, countOf(second, CopyOutputFilesCmd));
    Received mail;
    ASSERT_TRUE(firstOf(first, RemoteMailCmd, mail, 20000));
    EXPECT_NE(std::string::npos,
              bodyBytes(mail.body).find("The transaction to copy output files for job hostN.30 failed to connect to a "
                                        "remote Schedd for cluster north."));
    job->rel_ref("test");
}

// The job's end: a job of north with output files sends them to north's
// first daemon (which refuses them here, so that no files move); a job of
// a cluster this one does not know ends here, nothing sent.
TEST_F(CopyOutputFilesOutboundTest, TheEndOfARemoteJobSendsItsOutputFilesHome) {
    struct Case {
        const char* cluster;
        int sent;
    } cases[] = {{"north", 1}, {"east", 0}};
    int number = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cluster);
        FakePeer first(block(), "hostB");
        first.answer(CopyOutputFilesCmd, acks({0}));
        first.answer(RemoteMailCmd, FakePeer::Reply::ack(1));
        ASSERT_TRUE(first.listen(SCHEDD_STREAM_PORT));
        WmJob* job = makeJob(number++);
        job->clusterInfo()->submittingCluster(c.cluster);
        job->addClusterOutputFile(new ClusterFile(string("/tmp/out"), string("/home/out")));
        ASSERT_EQ(0, wm().insertJob(job, 1));
        string id = job->id();
        ScheddJob* sj = wm().findJob(id);
        ASSERT_NE(nullptr, sj);
        wm().stepsHaveTerminated(sj);
        sj->rel_jobRef("test");
        EXPECT_TRUE(waitUntil([&] { return !filed(job); }, 20000));
        if (c.sent) {
            Received mail;
            EXPECT_TRUE(firstOf(first, RemoteMailCmd, mail, 20000));
            EXPECT_NE(std::string::npos, bodyBytes(mail.body).find("have not been copied"));
        }
        EXPECT_EQ(c.sent, countOf(first, CopyOutputFilesCmd));
        if (filed(job)) unfileJob(wm(), job);
        job->rel_ref("test");
    }
}

}  // namespace

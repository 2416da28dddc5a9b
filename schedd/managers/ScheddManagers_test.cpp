// What Quivr_schedd tells and answers its managers: the machine record
// every interval (19), the full job list (25) and job numbers (30).
#include "ScheddDaemonTest.h"

namespace qvharness {
namespace {

struct FairShareReply {
    const char* name;
    const char* local_interval;  // FAIR_SHARE_INTERVAL of the daemon
    FakePeer::Reply reply;
    const char* line;            // the line the reply makes the daemon log
};

class ScheddMachineRecordTest : public ScheddDaemonTest,
                                public ::testing::WithParamInterface<FairShareReply> {};

TEST_P(ScheddMachineRecordTest, GoesToBothManagersAndTheCollectorsIntervalIsTaken) {
    const FairShareReply& c = GetParam();
    config.set("SCHEDD_INTERVAL", "1");
    config.set("FAIR_SHARE_INTERVAL", c.local_interval);
    config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FAIRSHARE");
    collector.answer(ScheddInfoTransaction, c.reply);
    resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(collector.waitForReceived(1, 10000));
    ASSERT_TRUE(waitUntil([&] { return codes(resmgr).size() >= 2; }, 10000));
    for (const Received& r : collector.journal()) {
        if (r.code != ScheddInfoTransaction) continue;
        EXPECT_EQ(2, r.origin);
        EXPECT_EQ(3, r.destination);
        EXPECT_FALSE(r.body.empty());
    }
    EXPECT_EQ(ScheddInfoTransaction, codes(resmgr).back());
    for (const Received& r : resmgr.journal()) {
        if (r.code != ScheddInfoTransaction) continue;
        EXPECT_EQ(12, r.destination);
    }
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ScheddMachineRecordTest,
    ::testing::Values(
        FairShareReply{"OffInTheCentralManager", "24", FakePeer::Reply::ack(0),
                       "Turn off Fair Share Scheduling on this Schedd."},
        FairShareReply{"ANewInterval", "0", FakePeer::Reply::ack(48),
                       "FAIR_SHARE_INTERVAL has been changed from 0 to 48 to be consistent with the CM."},
        FairShareReply{"NoReply", "0", FakePeer::Reply::hangUp(),
                       "Failed to receive FAIR_SHARE_INTERVAL value from the CM."}),
    [](const ::testing::TestParamInfo<FairShareReply>& info) { return std::string(info.param.name); });

class ScheddJobListTest : public ScheddDaemonTest {};

TEST_F(ScheddJobListTest, OnlyTheCentralManagerGetsTheOwnSchedulersJobs) {
    ASSERT_NO_FATAL_FAILURE(storeJob(3, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(
        storeJob(4, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}, "outside_scheduler"));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(log.waitForLine("Setting job key range", 10000));

    // The central manager (hostB): the job list, then the integer element
    // 29 with the count.
    FakePeer cm(block, "hostB");
    ASSERT_TRUE(cm.connect(address(), SCHEDD_PORT));
    ASSERT_TRUE(cm.send(SendAllJobsCmd));
    std::vector<unsigned> words;
    ASSERT_TRUE(cm.readRecord(words));
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(29u, words[words.size() - 2]);
    EXPECT_EQ(1u, words.back());

    // Anyone else is refused by the filter: no list comes.
    FakePeer other(block, "hostC");
    ASSERT_TRUE(other.connect(address(), SCHEDD_PORT));
    ASSERT_TRUE(other.send(SendAllJobsCmd));
    std::vector<unsigned> none;
    other.setTimeout(1000);
    EXPECT_FALSE(other.readRecord(none));
}

TEST_F(ScheddJobListTest, JobNumbersFollowOneAnother) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    int last = 0;
    for (int n = 0; n < 3; n++) {
        FakePeer submitter(block, "hostB");
        ASSERT_TRUE(submitter.connect(address(), SCHEDD_PORT));
        ASSERT_TRUE(submitter.send(GetJobidCmd));
        std::vector<unsigned> words;
        ASSERT_TRUE(submitter.readRecord(words));
        // The host text "hostA" (length, five bytes padded to eight), then
        // the number.
        ASSERT_EQ(4u, words.size());
        EXPECT_EQ(5u, words[0]);
        int number = (int)words[3];
        EXPECT_GT(number, last);
        last = number;
    }
}

// One job number request: the host text's length and the number.
std::pair<unsigned, int> askJobNumber(LoopbackBlock& block, const std::string& to) {
    FakePeer submitter(block, "hostB");
    std::vector<unsigned> words;
    if (!submitter.connect(to, SCHEDD_PORT) || !submitter.send(GetJobidCmd) ||
        !submitter.readRecord(words) || words.size() < 3)
        return {0, 0};
    return {words[0], (int)words.back()};
}

// An order with no body and no reply from `host`.
void order(LoopbackBlock& block, const std::string& host, const std::string& to, int code) {
    FakePeer sender(block, host);
    ASSERT_TRUE(sender.connect(to, SCHEDD_PORT));
    ASSERT_TRUE(sender.send(code));
    ASSERT_TRUE(sender.sendEndOfTransmission());
    EXPECT_TRUE(sender.closedByPeer(5000));
}

TEST_F(ScheddJobListTest, ADrainFromTheOwnMachineStopsJobNumbersUntilTheResume) {
    ASSERT_NO_FATAL_FAILURE(startServing());
    int first = askJobNumber(block, address()).second;
    ASSERT_GT(first, 0);
    // From another machine the order is refused by the filter.
    ASSERT_NO_FATAL_FAILURE(order(block, "hostB", address(), DrainCmd));
    EXPECT_EQ(first + 1, askJobNumber(block, address()).second);

    ASSERT_NO_FATAL_FAILURE(order(block, "hostA", address(), DrainCmd));
    ASSERT_TRUE(log.waitForLine("DRAIN_COMMAND: Schedd is draining.", 5000)) << log.text();
    // "Drained" and -1, and the counter does not move.
    EXPECT_EQ(std::make_pair(7u, -1), askJobNumber(block, address()));
    ASSERT_NO_FATAL_FAILURE(order(block, "hostA", address(), ResumeCmd));
    ASSERT_TRUE(log.waitForLine("RESUME_COMMAND: Schedd is resuming..", 5000));
    EXPECT_EQ(first + 2, askJobNumber(block, address()).second);
}

struct QueryCase {
    const char* name;
    int flag;
    std::vector<std::string> jobs, steps;
    int jobs_sent;   // Job objects (type 30) in the answer
    int steps_sent;  // Step objects (type 50) in the answer
};

class ScheddQueryTest : public ScheddDaemonTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ScheddQueryTest, SendsTheJobsAskedForThenTheEndingInteger) {
    const QueryCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeJob(3, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false},
                                         {Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(storeJob(4, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
    ASSERT_NO_FATAL_FAILURE(startServing());
    FakePeer command(block, "hostA");
    ASSERT_TRUE(command.connect(address(), SCHEDD_PORT));
    Body body;
    // The name the request claims is not the verified user (root).
    appendWords(body, queryRequest(c.flag, c.jobs, c.steps, "nobody"));
    Header header;
    header.origin = 1;
    header.destination = 2;
    ASSERT_TRUE(command.send(QueryJobsCmd, body, header));
    std::vector<unsigned> words;
    ASSERT_TRUE(command.readRecord(words));
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(29u, words[words.size() - 2]);
    EXPECT_EQ(9u, words.back());
    EXPECT_EQ(c.jobs_sent, tagged(words, 30)) << c.name;
    EXPECT_EQ(c.steps_sent, tagged(words, 50)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ScheddQueryTest,
    ::testing::Values(QueryCase{"All", 1, {}, {}, 2, 3},
                      QueryCase{"ByJobId", 2, {"hostA.3"}, {}, 1, 2},
                      QueryCase{"ByUnknownJobId", 2, {"hostA.99"}, {}, 0, 0},
                      QueryCase{"ByStepIdOnlyThatStep", 4, {}, {"hostA.3.1"}, 1, 1},
                      QueryCase{"AJobNamedTwiceIsSentOnce", 6, {"hostA.3"}, {"hostA.3.1"}, 1, 2},
                      QueryCase{"NoForm", 0, {}, {}, 0, 0}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

class ScheddSilentManagerTest : public ScheddDaemonTest {};

TEST_F(ScheddSilentManagerTest, TheMasterHearsOnceWhenTheCentralManagerStaysSilent) {
    // The silence limit is 2 s; the collector takes each machine record and
    // hangs up without its answer, and the queue retries every second.
    config.set("SCHEDD_INTERVAL", "1");
    config.set("FAILOVER_HEARTBEAT_INTERVAL", "1");
    config.set("FAILOVER_HEARTBEAT_RETRIES", "2");
    config.set("QUEUE_RETRY_DELAY", "1000");
    config.set("QUEUE_RETRY_MAX_DELAY", "1000");
    collector.answer(ScheddInfoTransaction, FakePeer::Reply::hangUp());
    FakePeer master(block, "hostA");
    ASSERT_TRUE(master.listen(9616));
    ASSERT_NO_FATAL_FAILURE(startServing());
    ASSERT_TRUE(master.waitForReceived(1, 30000)) << log.text();
    Received report = master.journal()[0];
    EXPECT_EQ(CMtimeoutCmd, report.code);
    EXPECT_EQ("hostA", report.from);
    // The central manager's name as one string: "hostB".
    ASSERT_EQ(3u, report.body.size());
    EXPECT_EQ(5, report.bodyInt(0));
    EXPECT_TRUE(log.waitForLine("cmRecovery: CM \"hostB\" timed out after", 10000)) << log.text();
    // Later failures of the same outage report nothing more.
    size_t attempts = codes(collector).size();
    ASSERT_TRUE(waitUntil([&] { return codes(collector).size() >= attempts + 3; }, 30000));
    int reports = 0;
    for (const Received& r : master.journal())
        if (r.code == CMtimeoutCmd) reports++;
    EXPECT_EQ(1, reports);
}

}  // namespace
}  // namespace qvharness

// The announcement of an arrived job to the central manager (JobNew, 7)
// through a running daemon: qv_announcing_schedd announces jobs of its
// spool as arrival does, to qv_fake_managers playing the central manager.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "FakeManagers.h"
#include "ScheddDaemonTest.h"

namespace qvharness {
namespace {

const char* const JOB = "hostA.3";
const int NUMBER = 3;

// The words of `text` as an XDR string: its length, then its bytes padded.
// The jobs of a scan, handed over with their one reference.
std::vector<Job*>* scanned = nullptr;
int keepScanned(Job* job) {
    scanned->push_back(job);
    return 0;
}

class ScheddJobNewTest : public ScheddDaemonTest {
protected:
    ScheddJobNewTest() : fakes(QV_FAKE_MANAGERS, block, "hostB", tree.root()) {
        managers = false;
        // The transaction's job reference is traced as it goes.
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_NETWORK D_REFCOUNT");
    }

    // Job 3 with one idle step, its first step changed by `change`, and its
    // job command file and executable in the spool.
    void storeTheJob(const std::function<void(Step*)>& change = nullptr) {
        ASSERT_NO_FATAL_FAILURE(storeJob(NUMBER, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}}));
        if (change) {
            JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
            std::vector<Job*> jobs;
            scanned = &jobs;
            ASSERT_EQ(1, store.scan(keepScanned));
            change(jobs[0]->steps()->first());
            EXPECT_EQ(0, store.update(*jobs[0]));
            jobs[0]->rel_ref("test");
        }
        for (const std::string& file : spoolFiles()) std::ofstream(file) << "#!/bin/sh\n";
    }

    std::vector<std::string> spoolFiles() {
        return {tree.spool() + "/job000003.jcf", tree.spool() + "/job000003.ickpt.0"};
    }
    bool spoolFilesKept() {
        for (const std::string& file : spoolFiles())
            if (access(file.c_str(), F_OK) != 0) return false;
        return true;
    }

    // The fake managers with `options`, then the daemon, which announces
    // job 3 once it serves.
    void startAnnouncing(std::vector<std::string> options) {
        options.insert(options.end(), {"--send-all-jobs", std::to_string(SCHEDD_PORT)});
        std::string why;
        ASSERT_TRUE(fakes.start(options, &why)) << why;
        environment.push_back(std::string("QV_TEST_ANNOUNCE=") + JOB);
        ASSERT_NO_FATAL_FAILURE(startServing());
    }

    std::vector<FakeManagersEntry> entriesOf(const std::string& kind, int code) {
        std::vector<FakeManagersEntry> found;
        for (const FakeManagersEntry& e : fakes.entries())
            if (e.kind == kind && e.code == code) found.push_back(e);
        return found;
    }

    // The line of the announcement's end: it gives its job reference back.
    bool waitForRelease() {
        return log.waitForLine(std::string("JobArrivedOutboundTransaction: Job ") + JOB +
                                   ", jobRef count decremented",
                               20000);
    }

    FakeManagers fakes;
};

struct AnnouncedCase {
    const char* name;
    const char* marker;
    bool distributing;
};

class ScheddJobAnnouncedTest : public ScheddJobNewTest,
                               public ::testing::WithParamInterface<AnnouncedCase> {};

TEST_P(ScheddJobAnnouncedTest, TheCentralManagerGetsTheJobAndTheEndingElement) {
    const AnnouncedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeTheJob([&](Step* first) {
        first->marker(c.marker);
        if (c.distributing) first->stepVars()->flags(StepVars::STEPVARS_FLAG_DISTRIBUTE);
    }));
    ASSERT_NO_FATAL_FAILURE(startAnnouncing({}));
    ASSERT_TRUE(fakes.waitForEntry("negotiator", JobNewCmd, 20000)) << log.text();
    ASSERT_TRUE(waitForRelease()) << log.text();

    std::vector<FakeManagersEntry> sent = entriesOf("negotiator", JobNewCmd);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(QV_XactSchedd, sent[0].origin);
    EXPECT_EQ(QV_XactCM, sent[0].destination);
    const std::vector<unsigned>& words = sent[0].words;
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(29u, words[words.size() - 2]);
    EXPECT_EQ(9u, words.back());
    EXPECT_TRUE(carriesText(words, JOB));
    EXPECT_TRUE(carriesText(words, c.marker));
    EXPECT_GE(log.find(std::string("JOB_NEW: Job ") + JOB + " queued to CM."), 0);

    // Only a distributing job's files go once the central manager has it.
    std::string cleaned = std::string("SA: Clean spool data for distributing SA job ") + JOB + " .";
    EXPECT_EQ(c.distributing, log.find(cleaned) >= 0) << log.text();
    EXPECT_EQ(!c.distributing, spoolFilesKept());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ScheddJobAnnouncedTest,
    ::testing::Values(AnnouncedCase{"APlainJob", "", false},
                      AnnouncedCase{"ADistributingJob", "", true},
                      AnnouncedCase{"AReservationJob", "MAKERES", false}),
    [](const ::testing::TestParamInfo<AnnouncedCase>& info) { return std::string(info.param.name); });

// A failed attempt on a connection opened with a session key is made again
// at once with a full credential, so one attempt may meet two hang-ups:
// the case that gives up has the central manager hang up on every 7.
struct HangUpCase {
    const char* name;
    std::vector<std::string> options;
    bool gives_up;
};

class ScheddJobNewRetryTest : public ScheddJobNewTest,
                              public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(ScheddJobNewRetryTest, SixFailedAttemptsResetTheCentralManager) {
    const HangUpCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeTheJob());
    ASSERT_NO_FATAL_FAILURE(startAnnouncing(c.options));
    ASSERT_TRUE(waitForRelease()) << log.text();
    size_t sent = entriesOf("negotiator", JobNewCmd).size();
    int failed = log.count(std::string("JOB_NEW: Cannot receive acknowledgement for job ") + JOB +
                           " from central manager. Will retry.");
    if (c.gives_up) {
        EXPECT_GE(sent, 6u);
        EXPECT_EQ(sent, (size_t)failed);
    } else {
        // Five hang-ups, then the acknowledgement.
        EXPECT_EQ(6u, sent);
        EXPECT_EQ(5, failed);
    }
    std::string gave_up = std::string("Job ") + JOB + " tried to send to central manager 6 times. Giving up.";
    EXPECT_EQ(c.gives_up, log.find(gave_up) >= 0) << log.text();
    EXPECT_EQ(c.gives_up, log.find("Queuing ResetCMOutboundTransaction to central manager.") >= 0);
    if (!c.gives_up) return;

    // The reset after the start-up one; the central manager's request for
    // all jobs that follows it lists the job.
    ASSERT_TRUE(waitUntil([&] { return entriesOf("negotiator", ScheddResetCmd).size() >= 2; }, 10000));
    ASSERT_TRUE(waitUntil(
        [&] {
            std::vector<FakeManagersEntry> all = fakes.entries();
            int resets = 0;
            for (const FakeManagersEntry& e : all) {
                if (e.kind == "negotiator" && e.code == ScheddResetCmd) resets++;
                if (resets == 2 && e.kind == "alljobs") return true;
            }
            return false;
        },
        20000));
    for (const FakeManagersEntry& e : entriesOf("alljobs", SendAllJobsCmd)) {
        ASSERT_GE(e.words.size(), 2u);
        EXPECT_EQ(1u, e.words.back());
        EXPECT_TRUE(carriesText(e.words, JOB));
    }
}

INSTANTIATE_TEST_SUITE_P(
    HangUps, ScheddJobNewRetryTest,
    ::testing::Values(HangUpCase{"FiveAreRetried", {"--hang-up", "negotiator:7=5"}, false},
                      HangUpCase{"SixGiveUp", {"--reply", "negotiator:7=hangup"}, true}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

struct NoManagerCase {
    const char* name;
    const char* marker;
    std::vector<std::string> lines;  // what the refused queueing logs
    const char* absent;              // what it does not
};

class ScheddJobNewNoManagerTest : public ScheddJobNewTest,
                                  public ::testing::WithParamInterface<NoManagerCase> {};

TEST_P(ScheddJobNewNoManagerTest, TheJobIsKeptAndListedOnceAManagerAsks) {
    const NoManagerCase& c = GetParam();
    config.set("CENTRAL_MANAGER_LIST", "");
    ASSERT_NO_FATAL_FAILURE(storeTheJob([&](Step* first) { first->marker(c.marker); }));
    ASSERT_NO_FATAL_FAILURE(startAnnouncing({}));
    ASSERT_TRUE(log.waitForLine(std::string("job ") + JOB + " announced, queued = 0.", 20000)) << log.text();
    for (const std::string& line : c.lines) EXPECT_GE(log.find(line), 0) << line << "\n" << log.text();
    EXPECT_LT(log.find(c.absent), 0);
    EXPECT_GE(log.find(std::string("JOB_NEW: Job ") + JOB + " is not queued to the central manager"), 0);
    EXPECT_GE(log.find(std::string("JobArrivedOutboundTransaction: Job ") + JOB +
                       ", jobRef count decremented"),
              0);
    EXPECT_TRUE(spoolFilesKept());

    // Once a central manager is known, its request for all jobs lists it.
    config.set("CENTRAL_MANAGER_LIST", "hostB");
    ASSERT_NO_FATAL_FAILURE(reconfigure());
    ASSERT_TRUE(log.waitForLine("is in force.", 20000)) << log.text();
    FakePeer cm(block, "hostB");
    ASSERT_TRUE(cm.connect(address(), SCHEDD_PORT));
    Header header;
    header.origin = QV_XactCM;
    header.destination = QV_XactSchedd;
    ASSERT_TRUE(cm.send(SendAllJobsCmd, Body(), header));
    std::vector<unsigned> words;
    ASSERT_TRUE(cm.readRecord(words)) << log.text();
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(29u, words[words.size() - 2]);
    EXPECT_EQ(1u, words.back());
    EXPECT_TRUE(carriesText(words, JOB));
}

INSTANTIATE_TEST_SUITE_P(
    Queues, ScheddJobNewNoManagerTest,
    ::testing::Values(
        // The job updates' queue names the missing central manager.
        NoManagerCase{"TheJobUpdateQueue", "",
                      {"2539-436 Cannot find central manager.",
                       "Unable to queue command (7) to central manager.",
                       "Verify configuration files and reconfigure this daemon."},
                      "No central manager is known; transaction JobNewCmd not queued."},
        // A reservation's job goes to the negotiator's own queue.
        NoManagerCase{"TheNegotiatorQueueForAReservation", "MAKERES",
                      {"No central manager is known; transaction JobNewCmd not queued."},
                      "2539-436"}),
    [](const ::testing::TestParamInfo<NoManagerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness

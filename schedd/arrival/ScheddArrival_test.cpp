// A job submitted to Quivr_schedd through the fake submission side: its
// number (30), its seven records (34) at the peer versions that change
// them, what is refused and what is left behind, the user hold of a job
// whose credentials cannot be taken over, and a submitter that stalls.
#include <glob.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "FakeSubmitter.h"
#include "MailSink.h"
#include "ScheddDaemonTest.h"
#include "fwork/QvStream.h"
#include "job/ClusterInfo.h"
#include "sdo/QvSpecification.h"

namespace qvharness {
namespace {

const char* EXECUTABLE = "#!/bin/sh\necho step 0\n";

class ScheddArrivalTest : public ScheddDaemonTest {
protected:
    ScheddArrivalTest() : submitter(block, "hostB") {
        config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_COMMAND D_STORE D_RESERVATION");
        struct passwd* me = getpwuid(getuid());
        owner = me != nullptr ? me->pw_name : "root";
    }

    void serve() {
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
    }

    int jobNumber() { return submitter.jobNumber(address(), SCHEDD_PORT).second; }

    // A one-step batch job of the test's user with the number 30 gave.
    Job* newJob(int number, int steps = 1) {
        return newSubmittedJob("hostA", number, owner, (int)getuid(), steps);
    }

    FakeSubmitter::Submission batch(int version = QV_PROTOCOL_VERSION) {
        FakeSubmitter::Submission s;
        s.version = version;
        s.executables = {EXECUTABLE};
        return s;
    }

    // A one-step job of a new number (in `number`) sent by `submitter` as
    // `what` says; what came back in `got`.
    void submitNew(int& number, const FakeSubmitter::Submission& what, FakeSubmitter::Outcome& got) {
        number = jobNumber();
        ASSERT_GT(number, 0);
        Job* job = newJob(number);
        got = submitter.submit(address(), SCHEDD_PORT, *job, what);
        job->rel_ref("newSubmittedJob");
    }
    // The same, stalling once the job is stored, the daemon waiting for
    // its files.
    void submitStalling(int& number) {
        FakeSubmitter::Submission stalled = batch();
        stalled.stall_after_first_ack = true;
        FakeSubmitter::Outcome got;
        ASSERT_NO_FATAL_FAILURE(submitNew(number, stalled, got));
        ASSERT_EQ(1, got.first);
    }

    // The arrival's end: the event to the outside schedulers is its last
    // step.
    bool arrived(int number) {
        return log.waitForLine("Send QVR_JOB_ADD_EVENT for job hostA." + std::to_string(number) + ".",
                               10000);
    }

    // The spool files of job `number`.
    std::vector<std::string> spoolFiles(int number) {
        char pattern[64];
        snprintf(pattern, sizeof(pattern), "/job%06d*", number);
        glob_t found;
        std::vector<std::string> names;
        if (glob((tree.spool() + pattern).c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; i++) names.push_back(found.gl_pathv[i]);
            globfree(&found);
        }
        return names;
    }
    bool spoolHas(int number, const char* suffix) {
        char name[64];
        snprintf(name, sizeof(name), "/job%06d%s", number, suffix);
        struct stat st;
        return stat((tree.spool() + name).c_str(), &st) == 0;
    }

    // The answer of 31 for `id`; false when none came.
    bool query(const std::string& id, std::vector<unsigned>& words) {
        FakePeer command(block, "hostC");
        Header header;
        header.origin = QV_XactCommand;
        header.destination = QV_XactSchedd;
        Body body;
        appendWords(body, queryRequest(2, {id}, {}, owner.c_str()));
        return command.connect(address(), SCHEDD_PORT) && command.send(QueryJobsCmd, body, header) &&
               command.readRecord(words);
    }

    // The jobs (type 30) 31 lists under `id`; -1 when no answer came.
    int listed(const std::string& id) {
        std::vector<unsigned> words;
        if (!query(id, words)) return -1;
        // An integer element 30 (a job number, say) is not a job: its tag
        // 29 comes first.
        int jobs = 0;
        for (size_t i = 0; i < words.size(); i++)
            jobs += words[i] == 30 && (i == 0 || words[i - 1] != 29);
        return jobs;
    }

    // The job 31 lists under `id`, decoded, with one reference for the
    // caller; null when none came.
    Job* listedJob(const std::string& id) {
        std::vector<unsigned> words;
        if (!query(id, words)) return nullptr;
        Job* job = nullptr;
        readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
            for (;;) {
                Element* e = nullptr;
                if (!Element::route_decode(stream, e)) return false;
                if (e->sub_type() != QV_JobType || job != nullptr) {
                    bool ending = e->sub_type() != QV_JobType;
                    Element::discard(e);
                    if (ending) return true;
                    continue;
                }
                job = static_cast<Job*>(e);
                job->get_ref("listedJob");
            }
        });
        return job;
    }

    // The central manager's copy of the job-new announcement of `id`, or null.
    std::unique_ptr<Received> announced(const std::string& id) {
        for (const Received& r : negotiator.journal())
            if (!r.malformed && r.code == JobNewCmd && carriesText(r.body, id))
                return std::unique_ptr<Received>(new Received(r));
        return nullptr;
    }

    // Stops the daemon and starts it again on the same spool.
    void restart() {
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
        managers = false;  // the fake managers listen still
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") >= 2; }, 20000))
            << log.text();
    }

    std::string owner;
    FakeSubmitter submitter;
};

// ---- the road, by peer version ----

struct RoadCase {
    const char* name;
    int version;
    bool halvex;
    int first, second;  // the acknowledgements
    const char* line;   // logged, or ""
};

class ScheddArrivalRoadTest : public ScheddArrivalTest,
                              public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ScheddArrivalRoadTest, StoredAcknowledgedListedAndReadBack) {
    const RoadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serve());
    int number = jobNumber();
    ASSERT_GT(number, 0);
    Job* job = newJob(number);
    if (c.halvex) {
        JobStepList::cursor_t cursor = nullptr;
        job->steps()->next(cursor)->parallel_mode = Step::HALVEX;
    }
    FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, batch(c.version));
    job->rel_ref("newSubmittedJob");
    EXPECT_EQ(c.first, got.first);
    EXPECT_EQ(c.second, got.second);
    if (*c.line) {
        EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
    }
    std::string id = "hostA." + std::to_string(number);
    if (c.first != 1) {
        EXPECT_EQ(0, listed(id));
        EXPECT_TRUE(spoolFiles(number).empty());
        return;
    }
    ASSERT_TRUE(arrived(number)) << log.text();
    EXPECT_TRUE(spoolHas(number, ".ickpt.0"));
    // Records 4-5 come from machines above version 99 only.
    EXPECT_EQ(c.version > 99, spoolHas(number, ".jcf"));
    EXPECT_EQ(1, listed(id));
    // The central manager is told, the job ending with the integer element.
    EXPECT_TRUE(log.waitForLine("JOB_NEW: Job " + id + " queued to CM.", 10000)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return announced(id) != nullptr; }, 10000));
    std::unique_ptr<Received> announcement = announced(id);
    ASSERT_NE(nullptr, announcement);
    const std::vector<unsigned>& words = announcement->body;
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(29u, words[words.size() - 2]);
    EXPECT_EQ(9u, words.back());

    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_TRUE(waitUntil([&] { return listed(id) == 1; }, 10000)) << log.text();
    EXPECT_TRUE(spoolHas(number, ".ickpt.0"));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ScheddArrivalRoadTest,
    ::testing::Values(RoadCase{"Peer99", 99, false, 1, 1, ""},
                      RoadCase{"Peer229", 229, false, 1, 1, ""},
                      RoadCase{"Peer230", 230, false, 1, 1, ""},
                      RoadCase{"HalvexFrom229", 229, true, 0, FakePeer::NO_ACK,
                               "HX/A and HX/B jobs are no longer supported."},
                      RoadCase{"HalvexFrom230", 230, true, 1, 1, ""}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// Every field the job listings read arrives, is stored and is listed as the
// submitter set it, before and after a restart reads the store back.
TEST_F(ScheddArrivalTest, EveryListedFieldIsListedAsSubmittedAndAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(serve());
    int number = jobNumber();
    ASSERT_GT(number, 0);
    Job* job = newSubmittedJob("hostA", number, owner, (int)getuid(), 2, ListedValue::TYPICAL);
    const std::string sent = listedFieldsText(*job);
    FakeSubmitter::Submission two = batch();
    two.executables = {EXECUTABLE, EXECUTABLE};
    FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, two);
    job->rel_ref("newSubmittedJob");
    ASSERT_EQ(1, got.first);
    ASSERT_EQ(1, got.second);
    ASSERT_TRUE(arrived(number)) << log.text();
    const std::string id = "hostA." + std::to_string(number);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "as submitted" : "read back from the store");
        if (round == 1) {
            ASSERT_NO_FATAL_FAILURE(restart());
            ASSERT_TRUE(waitUntil([&] { return listed(id) == 1; }, 10000)) << log.text();
        }
        Job* seen = listedJob(id);
        ASSERT_NE(nullptr, seen);
        EXPECT_EQ(sent, listedFieldsText(*seen));
        seen->rel_ref("listedJob");
    }
}

// ---- what is refused, and what it leaves ----

struct RefusalCase {
    const char* name;
    // Changes the job the submitter built for the number 30 gave; may
    // replace it (the new one takes the reference).
    std::function<Job*(Job* job, int number)> change;
    int first, second;
    const char* line;
};

class ScheddArrivalRefusalTest : public ScheddArrivalTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScheddArrivalRefusalTest, AcknowledgedAsRefusedAndNothingLeftBehind) {
    const RefusalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serve());
    int number = jobNumber();
    ASSERT_GT(number, 0);
    Job* job = c.change(newJob(number), number);
    std::string id = job->id().c_str();
    FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, batch());
    job->rel_ref("newSubmittedJob");
    EXPECT_EQ(c.first, got.first);
    EXPECT_EQ(c.second, got.second);
    if (got.second == 2) {
        // The user proxy's text: it could not be started or answer.
        EXPECT_NE(std::string::npos, got.error.find("2539-8")) << got.error;
    }
    EXPECT_TRUE(log.waitForLine(c.line, 10000)) << log.text();
    submitter.disconnect();
    // Some lines come before the clean-up that follows them.
    waitUntil([&] { return listed(id) == 0 && spoolFiles(number).empty(); }, 10000);
    EXPECT_EQ(0, listed(id));
    EXPECT_EQ(0, listed("hostA." + std::to_string(number)));
    EXPECT_TRUE(spoolFiles(number).empty());
    // Nothing of the job is in the store either.
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_GE(log.find("Job Queue scanned -- Job count = 0"), 0);
}

// The job, its steps too, under another host or number.
Job* renumbered(Job* job, const std::string& host, int number) {
    std::string id = host + "." + std::to_string(number);
    job->host(host.c_str());
    job->number(number);
    job->id(id.c_str());
    JobStepList::cursor_t cursor = nullptr;
    int n = 0;
    for (Step* step = job->steps()->next(cursor); step != nullptr; step = job->steps()->next(cursor))
        step->id((id + "." + std::to_string(n++)).c_str());
    return job;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheddArrivalRefusalTest,
    ::testing::Values(
        RefusalCase{"AnOwnerUidOtherThanTheUsers",
                    [](Job* job, int) {
                        job->credential()->uid(12345);
                        return job;
                    },
                    0, FakePeer::NO_ACK, "failed security validation. Owner is"},
        RefusalCase{"AnotherHostsJob",
                    [](Job* job, int n) { return renumbered(job, "hostB", n); },
                    0, FakePeer::NO_ACK, "the job names another job-queue daemon"},
        RefusalCase{"AnIdOtherThanHostAndNumber",
                    [](Job* job, int) {
                        job->id("hostA.999999");
                        return job;
                    },
                    0, FakePeer::NO_ACK, "the job id is not its host and number"},
        RefusalCase{"AStepNamedOutsideItsJob",
                    [](Job* job, int n) {
                        JobStepList::cursor_t cursor = nullptr;
                        job->steps()->next(cursor)->id(("hostA." + std::to_string(n + 1) + ".0").c_str());
                        return job;
                    },
                    0, FakePeer::NO_ACK, "a step id does not begin with the job id"},
        RefusalCase{"AStepIdWithTextAfterItsJobs",
                    [](Job* job, int n) {
                        JobStepList::cursor_t cursor = nullptr;
                        job->steps()->next(cursor)->id(("hostA." + std::to_string(n) + ".0\nFORGED").c_str());
                        return job;
                    },
                    0, FakePeer::NO_ACK, "a step id is not its job id, a point and a number"},
        RefusalCase{"AKeyOtherThanTheNumber",
                    [](Job* job, int n) {
                        job->jobqueue_key = n + 1;
                        return job;
                    },
                    0, FakePeer::NO_ACK, "the job's store key is not its number"},
        RefusalCase{"ANumberNotHandedOut",
                    [](Job* job, int n) { return renumbered(job, "hostA", n + 100); },
                    0, FakePeer::NO_ACK, "was not handed out by this daemon"},
        // A job for another cluster is taken, but one for no configured
        // cluster goes again once its files are in.
        RefusalCase{"AJobForNoConfiguredCluster",
                    [](Job* job, int) {
                        job->clusterInfo(new ClusterInfo());
                        return job;
                    },
                    1, 1, "(MUSTER)sendRemoteJob: "},
        RefusalCase{"NoExecutables",
                    [](Job* job, int) {
                        job->executables().clear();
                        return job;
                    },
                    1, 0, "JOB_ARRIVED: Cannot receive executables from request."},
        RefusalCase{"MoreExecutablesThanSteps",
                    [](Job* job, int) {
                        job->executables().insert(string("/bin/extra"));
                        return job;
                    },
                    0, FakePeer::NO_ACK, "the job names more executables than it has steps"},
        RefusalCase{"ClusterInputFiles",
                    [](Job* job, int) {
                        // No proxy program is installed here: the copy
                        // cannot start.
                        job->addClusterInputFile(new ClusterFile(string("/home/input.dat"), string("input.dat")));
                        return job;
                    },
                    1, 2, "(MUSTER)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The texts a submitter puts in its job reach the log escaped and cut
// short: a line end forges no line and a megabyte costs a line of a few
// hundred bytes, in each message that shows the job's host, owner or name.
TEST_F(ScheddArrivalTest, TheTextsOfAJobAreLoggedEscapedAndBounded) {
    MailSink sink(QV_MAIL_CAPTURE, tree.root() + "/mail");
    ASSERT_TRUE(sink.ok());
    config.set("MAIL_PROGRAM", sink.program());
    ASSERT_NO_FATAL_FAILURE(serve());
    struct Case {
        const char* what;
        std::function<void(Job&, int number, const std::string& text)> change;
        int credentials;  // record 7: 1 puts the job on user hold
    } cases[] = {
        {"host", [](Job& job, int n, const std::string& text) { renumbered(&job, text, n); }, 0},
        {"owner", [](Job& job, int, const std::string& text) { job.credential()->userName(text.c_str()); }, 0},
        {"name", [](Job& job, int, const std::string& text) { job.name(text.c_str()); }, 1},
    };
    const std::string forged = "hostZ\nFORGED line";
    const std::string huge = "hostZ" + std::string(1 << 20, 'z');
    int held = 0;
    for (const Case& c : cases) {
        int cut = log.count("more bytes)");
        for (const std::string* text : {&forged, &huge}) {
            int number = jobNumber();
            ASSERT_GT(number, 0) << c.what;
            Job* job = newJob(number);
            c.change(*job, number, *text);
            FakeSubmitter::Submission s = batch();
            s.credentials = c.credentials;
            submitter.submit(address(), SCHEDD_PORT, *job, s);
            job->rel_ref("newSubmittedJob");
            submitter.disconnect();
            if (c.credentials == 0) continue;
            ASSERT_TRUE(arrived(number)) << c.what << log.text();
            ASSERT_TRUE(sink.waitForMessages(++held, 10000)) << c.what;
        }
        EXPECT_TRUE(log.waitForLine("hostZ\\nFORGED line", 10000)) << c.what << log.text();
        EXPECT_TRUE(waitUntil([&] { return log.count("more bytes)") > cut; }, 10000)) << c.what;
    }
    const char* shown[] = {"failed security validation. Owner is hostZ\\nFORGED line",
                           "sched hostZ\\nFORGED line", "is refused: the job names another job-queue daemon",
                           "DCE credentials for job hostA."};
    for (const char* line : shown) EXPECT_GE(log.count(line), 1) << line << log.text();
    for (const std::string& line : log.lines()) {
        EXPECT_NE(0u, line.find("FORGED")) << "a forged line";
        EXPECT_LT(line.size(), 2048u) << line.substr(0, 200);
    }
}

// An interactive job sends no files: its programs stay with its parallel
// environment. It is taken and stored with its steps' clocks started; when
// its credentials cannot be taken over it is kept, not run: each step
// NotRun with the reason and return code 1002.
TEST_F(ScheddArrivalTest, AnInteractiveJobIsTakenWithoutFiles) {
    struct Case {
        int credentials;
        Step::state_code state;
        bool started;
    } cases[] = {{0, Step::STATE_IDLE, true}, {1, Step::STATE_NOTRUN, false}};
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<int> numbers;
    for (const Case& c : cases) {
        int number = jobNumber();
        ASSERT_GT(number, 0);
        numbers.push_back(number);
        Job* job = newJob(number, 2);
        job->step_type = Job::INTERACTIVE;
        job->executables().clear();
        FakeSubmitter::Submission interactive;
        interactive.files = false;
        interactive.credentials = c.credentials;
        FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, interactive);
        job->rel_ref("newSubmittedJob");
        EXPECT_EQ(1, got.first);
        EXPECT_EQ(1, got.second);
        std::string id = "hostA." + std::to_string(number);
        if (c.credentials == 0) {
            ASSERT_TRUE(arrived(number)) << log.text();
        } else {
            ASSERT_TRUE(log.waitForLine("Error occured obtaining delegated DCE credentials for job " + id, 10000))
                << log.text();
        }
        EXPECT_EQ(1, listed(id));
        EXPECT_TRUE(spoolFiles(number).empty());
    }
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    std::vector<Job*> stored = readStore();
    ASSERT_EQ(2u, stored.size());
    for (size_t i = 0; i < stored.size(); i++) {
        const Case& c = stored[i]->number() == numbers[0] ? cases[0] : cases[1];
        EXPECT_EQ(Job::INTERACTIVE, stored[i]->step_type);
        JobStepList::cursor_t cursor = nullptr;
        for (Step* s = stored[i]->steps()->next(cursor); s != nullptr; s = stored[i]->steps()->next(cursor)) {
            EXPECT_EQ(c.started, s->started() > 0) << s->id().c_str();
            EXPECT_EQ(c.state, s->state()) << s->id().c_str();
            EXPECT_EQ(c.started ? 0 : 1002, s->returnCode()) << s->id().c_str();
        }
    }
}

TEST_F(ScheddArrivalTest, ADuplicateIsRefusedAndTheFirstKept) {
    ASSERT_NO_FATAL_FAILURE(serve());
    int number = jobNumber();
    ASSERT_GT(number, 0);
    Job* job = newJob(number);
    FakeSubmitter::Outcome first = submitter.submit(address(), SCHEDD_PORT, *job, batch());
    ASSERT_TRUE(arrived(number)) << log.text();
    FakeSubmitter::Outcome second = submitter.submit(address(), SCHEDD_PORT, *job, batch());
    job->rel_ref("newSubmittedJob");
    EXPECT_EQ(1, first.second);
    EXPECT_EQ(0, second.first);
    EXPECT_TRUE(log.waitForLine("JOB_ARRIVED: InsertJob failed for Job hostA." + std::to_string(number) +
                                    ". No further processing will occur.",
                                10000));
    EXPECT_EQ(1, listed("hostA." + std::to_string(number)));
    EXPECT_TRUE(spoolHas(number, ".ickpt.0"));
}

// ---- the owner's credentials ----

// The store's jobs as the test reads them back after the daemon ended.
std::vector<Job*>* scanned = nullptr;
int keepScanned(Job* job) {
    scanned->push_back(job);
    return 0;
}

TEST_F(ScheddArrivalTest, CredentialsNotTakenOverPutTheJobOnUserHoldAndMailTheAdministratorsOnce) {
    MailSink sink(QV_MAIL_CAPTURE, tree.root() + "/mail");
    ASSERT_TRUE(sink.ok());
    config.set("QUIVR_ADMIN", "qvadmin");
    config.set("MAIL_PROGRAM", sink.program());
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<int> numbers;
    for (int i = 0; i < 2; i++) {
        int number = jobNumber();
        ASSERT_GT(number, 0);
        numbers.push_back(number);
        Job* job = newJob(number, i + 1);  // the second with two steps
        job->submitHost("mail.example.org");  // the body's word is not taken
        FakeSubmitter::Submission s = batch();
        s.executables.assign(i + 1, EXECUTABLE);
        s.credentials = 1;  // exported credentials this release cannot take
        FakeSubmitter::Outcome got = submitter.submit(address(), SCHEDD_PORT, *job, s);
        job->rel_ref("newSubmittedJob");
        EXPECT_EQ(1, got.first);
        EXPECT_EQ(1, got.second);
        ASSERT_TRUE(arrived(number)) << log.text();
        ASSERT_TRUE(sink.waitForMessages(i + 1, 10000));
    }
    std::vector<MailSink::Message> mail = sink.messages();
    ASSERT_EQ(2u, mail.size());
    EXPECT_EQ((std::vector<std::string>{"qvadmin", owner}), mail[0].recipients());
    EXPECT_EQ(std::vector<std::string>{owner}, mail[1].recipients());
    EXPECT_EQ("", mail[0].header("Subject"));
    EXPECT_NE(std::string::npos,
              mail[1].body().find("Error occured obtaining delegated DCE credentials for job hostA." +
                                  std::to_string(numbers[1])))
        << mail[1].body();
    EXPECT_EQ(2, log.count("Job will be placed on User Hold."));

    // Both jobs are kept, on user hold, in the store as well.
    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    std::vector<Job*> jobs;
    scanned = &jobs;
    {
        JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
        EXPECT_EQ(2, store.scan(keepScanned));
    }
    scanned = nullptr;
    for (Job* job : jobs) {
        JobStepList::cursor_t cursor = nullptr;
        int steps = 0;
        for (Step* step = job->steps()->next(cursor); step != nullptr;
             step = job->steps()->next(cursor), steps++) {
            EXPECT_TRUE(step->flags() & Step::FLAG_USER_HOLD) << step->id().c_str();
            EXPECT_EQ(StepVars::USER_HOLD, step->stepVars()->holdType()) << step->id().c_str();
        }
        EXPECT_GE(steps, 1);
        EXPECT_NE(nullptr, job->submittingCredential());
        EXPECT_EQ("hostB", std::string(job->submitHost().c_str())) << "the verified machine";
        job->rel_ref("scan");
    }
}

// A submitter that never sends its credentials is cut off by the inbound
// deadline; the job, acknowledged, stays on user hold and its first step is
// free again (a query codes it under the step's lock).
TEST_F(ScheddArrivalTest, AStalledSubmitterIsCutOffAndTheStepLockReleased) {
    config.set("INBOUND_TRANSACTION_TIMEOUT", "2");
    ASSERT_NO_FATAL_FAILURE(serve());
    int number = 0;
    FakeSubmitter::Submission s = batch();
    s.stall_before_credentials = true;
    FakeSubmitter::Outcome got;
    ASSERT_NO_FATAL_FAILURE(submitNew(number, s, got));
    EXPECT_EQ(1, got.second);
    std::string id = "hostA." + std::to_string(number);
    ASSERT_TRUE(log.waitForLine("Job will be placed on User Hold.", 15000)) << log.text();
    ASSERT_TRUE(arrived(number)) << log.text();
    EXPECT_GE(log.find("step " + id + ".0 is unlocked."), 0);
    EXPECT_EQ(1, listed(id));
}

// Sixteen submitters at once while a seventeenth stalls with its job
// waiting for files: the stalled one holds none of them up, each job is
// taken whole, and the stalled job is still waiting.
TEST_F(ScheddArrivalTest, SixteenSubmittersAreServedWhileOneStalls) {
    ASSERT_NO_FATAL_FAILURE(serve());
    int stalled_number = 0;
    ASSERT_NO_FATAL_FAILURE(submitStalling(stalled_number));

    const int SUBMITTERS = 16;
    std::vector<int> numbers(SUBMITTERS, 0);
    std::vector<FakeSubmitter::Outcome> outcomes(SUBMITTERS);
    std::vector<std::thread> threads;
    for (int i = 0; i < SUBMITTERS; i++)
        threads.emplace_back([&, i] {
            FakeSubmitter one(block, "hostB");
            numbers[i] = one.jobNumber(address(), SCHEDD_PORT).second;
            if (numbers[i] <= 0) return;
            Job* job = newJob(numbers[i]);
            outcomes[i] = one.submit(address(), SCHEDD_PORT, *job, batch());
            job->rel_ref("newSubmittedJob");
            one.disconnect();
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < SUBMITTERS; i++) {
        ASSERT_GT(numbers[i], 0) << i;
        EXPECT_EQ(1, outcomes[i].first) << i;
        EXPECT_EQ(1, outcomes[i].second) << i;
        EXPECT_TRUE(arrived(numbers[i])) << i;
    }
    EXPECT_EQ(0, log.count("Send QVR_JOB_ADD_EVENT for job hostA." + std::to_string(stalled_number) + "."));
    submitter.disconnect();
}

// ---- durability ----

// The daemon is killed while it waits for a stored job's files, one of
// which a transfer cut off left as ".tmp": after the restart the job is
// gone with its files, and its number is not handed out again.
TEST_F(ScheddArrivalTest, AJobKilledBetweenItsAcknowledgementsIsGoneWithItsFiles) {
    ASSERT_NO_FATAL_FAILURE(serve());
    int number = 0;
    ASSERT_NO_FATAL_FAILURE(submitStalling(number));
    char partial[64];
    snprintf(partial, sizeof(partial), "/job%06d.ickpt.0.tmp", number);
    std::ofstream(tree.spool() + partial) << "cut off";
    ASSERT_TRUE(programs.signal(daemon, SIGKILL));
    EXPECT_EQ(1000 + SIGKILL, programs.wait(daemon, 10000));
    submitter.disconnect();

    managers = false;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") >= 2; }, 20000))
        << log.text();
    ASSERT_TRUE(waitForPort(address(), SCHEDD_PORT, 10000)) << log.text();
    std::string id = "hostA." + std::to_string(number);
    EXPECT_EQ(0, listed(id));
    EXPECT_TRUE(spoolFiles(number).empty());
    EXPECT_EQ(1, log.count("Job " + id + " was cut off before its files were in the spool"))
        << log.text();
    EXPECT_GT(jobNumber(), number);
}

// A job store cut short, at a record's end or inside a record, loses the
// last jobs while their files stay: the sweep names them, and numbering
// goes on above every number handed out before.
TEST_F(ScheddArrivalTest, AStoreCutShortNeverReusesANumber) {
    struct Case {
        const char* what;
        bool mid_record;
    } cases[] = {{"at a record's end", false}, {"inside a record", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string store = tree.spool() + "/qvstore.jobs";
        unlink(store.c_str());
        storeJob(7, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}});
        struct stat st;
        ASSERT_EQ(0, stat(store.c_str(), &st));
        off_t kept = st.st_size;
        storeJob(8, {{Step::STATE_IDLE, false, Status::STATE_IDLE, false}});
        ASSERT_EQ(0, stat(store.c_str(), &st));
        off_t cut = c.mid_record ? kept + (st.st_size - kept) / 2 : kept;
        ASSERT_EQ(0, truncate(store.c_str(), cut));
        std::ofstream(tree.spool() + "/job000008.ickpt.0") << "left";

        int run = (int)(&c - cases) + 1;
        managers = run == 1;  // the fake managers listen on
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") >= run; }, 20000))
            << log.text();
        ASSERT_TRUE(waitForPort(address(), SCHEDD_PORT, 10000)) << log.text();
        EXPECT_GT(jobNumber(), 8);
        EXPECT_FALSE(spoolHas(8, ".ickpt.0"));
        EXPECT_EQ(run, log.count("Job key 8 has files in the spool but no job in the job store"))
            << log.text();
        ASSERT_TRUE(programs.signal(daemon, SIGTERM));
        ASSERT_EQ(0, exitStatus());
    }
}

// A seeded submitter sends jobs while the daemon is killed at random
// moments and started again, cycle after cycle. After every start each job
// whose second acknowledgement 1 came is there with its executable; at the
// end the store holds no job twice and no number was handed out twice. A
// job killed between its two acknowledgements may stay (the daemon keeps
// every stored job): such jobs are counted, not refused. SIGKILL keeps the
// page cache, so this shows the order of the writes, not their syncs.
TEST_F(ScheddArrivalTest, AcknowledgedJobsSurviveKillsAndNoNumberRepeats) {
    const unsigned seed = 20261227;
    const int cycles = 16, total = 80;
    std::mt19937 random(seed);
    ASSERT_NO_FATAL_FAILURE(serve());
    std::mutex mtx;
    std::vector<int> handed;           // every number 30 gave
    std::vector<int> acknowledged;     // the second acknowledgement was 1
    std::vector<int> between;          // the first came, the second did not
    int starts = 1;
    for (int cycle = 0; cycle < cycles; cycle++) {
        SCOPED_TRACE("cycle " + std::to_string(cycle) + " of seed " + std::to_string(seed));
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            FakeSubmitter side(block, "hostB");
            side.connection().setTimeout(3000);
            while (!stop.load()) {
                {
                    std::lock_guard<std::mutex> held(mtx);
                    if ((int)handed.size() >= total) return;
                }
                int number = side.jobNumber(address(), SCHEDD_PORT).second;
                if (number <= 0) return;
                {
                    std::lock_guard<std::mutex> held(mtx);
                    handed.push_back(number);
                }
                Job* job = newJob(number);
                FakeSubmitter::Outcome got = side.submit(address(), SCHEDD_PORT, *job, batch());
                job->rel_ref("newSubmittedJob");
                side.disconnect();
                std::lock_guard<std::mutex> held(mtx);
                if (got.second == 1)
                    acknowledged.push_back(number);
                else if (got.first == 1)
                    between.push_back(number);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 300));
        ASSERT_TRUE(programs.signal(daemon, SIGKILL));
        EXPECT_EQ(1000 + SIGKILL, programs.wait(daemon, 10000));
        stop.store(true);
        worker.join();

        managers = false;
        ASSERT_NO_FATAL_FAILURE(start());
        starts++;
        ASSERT_TRUE(waitUntil([&] { return log.count("Setting job key range") >= starts; }, 20000))
            << log.text();
        for (int number : acknowledged) {
            EXPECT_EQ(1, listed("hostA." + std::to_string(number))) << number;
            EXPECT_TRUE(spoolHas(number, ".ickpt.0")) << number;
            EXPECT_TRUE(spoolHas(number, ".jcf")) << number;
        }
    }
    EXPECT_GT(acknowledged.size(), 0u);
    std::set<int> distinct(handed.begin(), handed.end());
    EXPECT_EQ(handed.size(), distinct.size()) << "a job number was handed out twice";

    ASSERT_TRUE(programs.signal(daemon, SIGTERM));
    ASSERT_EQ(0, exitStatus());
    std::vector<Job*> jobs;
    scanned = &jobs;
    {
        JobQueue store(tree.spool().c_str(), O_RDWR, 0660, nullptr);
        store.scan(keepScanned);
    }
    scanned = nullptr;
    std::set<std::string> ids;
    for (Job* job : jobs) {
        EXPECT_TRUE(ids.insert(job->id().c_str()).second) << "twice: " << job->id().c_str();
        job->rel_ref("scan");
    }
    for (int number : acknowledged) EXPECT_EQ(1u, ids.count("hostA." + std::to_string(number)));
    // Every stored job is one the submitter sent.
    for (int number : distinct) ids.erase("hostA." + std::to_string(number));
    EXPECT_TRUE(ids.empty()) << ids.size() << " stored jobs nobody sent";
    std::cout << "durability: " << handed.size() << " numbers, " << acknowledged.size()
              << " acknowledged, " << between.size() << " killed between the acknowledgements, "
              << jobs.size() << " stored\n";
}

}  // namespace
}  // namespace qvharness

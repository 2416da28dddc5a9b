// The real starter holding a step answers what it is asked about the step:
// the job (31) to a daemon only, the owner's name and environment (242) and
// the block (151, 188) to the step's owner, root and the administrator; and
// a block failure rejects the step only once the sender acknowledged it.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "LogWatch.h"
#include "ObjectWords.h"
#include "SendersByUser.h"
#include "StarterJobFile.h"
#include "StarterTest.h"
#include "Waiting.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/StringArray.h"
#include "job/Job.h"
#include "support/ScratchDir.h"
#include "job/QueryParms.h"
#include "sdo/Element.h"

using namespace qvharness;
using startertest::HOST;
using startertest::StarterTest;

namespace {

enum Sender { OWNER, OTHER_USER, ROOT };
const char* const senderNames[] = {"the owner", "another user", "root"};
const char* const OTHER_NAME = "games";

class StepQueriesTest : public StarterTest {
public:
    // A held step's starter is the fake start daemon's child, which the
    // fixture's programs do not end: one still running would keep the test
    // binary's output open after it has finished.
    void TearDown() override {
        for (pid_t pid : held) {
            std::string comm = ScratchDir::readText("/proc/" + std::to_string(pid) + "/comm");
            if (comm.rfind("Quivr_starter", 0) == 0) kill(pid, SIGKILL);
        }
        StarterTest::TearDown();
    }
    // Runs a starter with `job` on 128 and waits until its manager has it.
    pid_t holding(StarterJob job) {
        readied(job);
        std::string path = tree.root() + "/job." + std::to_string(++jobs);
        EXPECT_TRUE(writeStarterJob(path, job));
        EXPECT_TRUE(fakes.rescript(HOST, "starter run 0 job=" + path + " level=2\n"));
        const std::string text = "starter run pid=";
        pid_t pid = -1;
        waitUntil(
            [&] {
                size_t seen = 0;
                for (const std::string& line : fakes.journal(HOST)) {
                    size_t at = line.find(text);
                    if (at != std::string::npos && ++seen == (size_t)jobs)
                        pid = std::stoi(line.substr(at + text.size()));
                }
                return pid != -1;
            },
            20000);
        EXPECT_GT(pid, 0) << shown();
        EXPECT_TRUE(LogWatch(logOf(pid)).waitForLine(" to READY.")) << shown(pid);
        if (pid > 0) held.push_back(pid);
        return pid;
    }
    std::vector<pid_t> held;
    // Runs `exchange` on a thread of `who`.
    void as(Sender who, const std::function<void()>& exchange) {
        if (who == ROOT) return exchange();
        if (who == OWNER) return runAs(ORDINARY_USER, exchange);
        struct passwd* pw = getpwnam(OTHER_NAME);
        ASSERT_NE(nullptr, pw);
        uid_t uid = pw->pw_uid;
        std::thread user([&] {
            ASSERT_EQ(0, syscall(SYS_setresuid, uid, uid, 0));
            exchange();
            syscall(SYS_setresuid, 0, 0, 0);
        });
        user.join();
    }
    int jobs = 0;
};

StarterJob ownedJob() {
    StarterJob job;
    job.id = "hostA.cluster.12";
    job.number = 12;
    job.step_id = "hostA.12.0";
    job.environment = {"A=1", "B=2", "A=1"};
    job.hx_block = "blk7";
    return job;
}

// The user name and the strings of a 242 answer.
bool environmentAnswer(const std::vector<unsigned>& words, std::string& user, std::vector<std::string>& entries) {
    return readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
        string name;
        std::vector<string> got;
        if (!s.route(name) || !xdr_stringarray(s, got)) return false;
        user = name.c_str();
        for (const string& e : got) entries.push_back(e.c_str());
        return true;
    });
}

TEST_F(StepQueriesTest, OnlyTheOwnerAndTheDaemonsLearnAboutTheStep) {
    ASSERT_EQ(0, chmod(comm.c_str(), 0755));
    ASSERT_TRUE(fakes.start(HOST));
    pid_t pid = holding(ownedJob());
    ASSERT_GT(pid, 0);
    QueryParms parms;
    Body query = Body().object(parms, QV_PROTOCOL_VERSION, routeWord(QV_XactCommand, QV_XactStarter, QueryJobsCmd));

    struct Case {
        int code;
        Sender who;
        bool answered;
    } cases[] = {
        {QueryJobsCmd, OWNER, false},        {QueryJobsCmd, OTHER_USER, false},   {QueryJobsCmd, ROOT, true},
        {QueryUserEnvCmd, OWNER, true},      {QueryUserEnvCmd, OTHER_USER, false}, {QueryUserEnvCmd, ROOT, true},
        {HxJobInfoCmd, OWNER, true},         {HxJobInfoCmd, OTHER_USER, false},   {HxJobInfoCmd, ROOT, true},
        {HxJobErrorCmd, OTHER_USER, false},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.code) + " from " + senderNames[c.who];
        std::vector<unsigned> words;
        bool answered = false;
        as(c.who, [&] {
            FakePeer peer(block, "hostA");
            peer.setTimeout(5000);
            ASSERT_TRUE(peer.connectUnix(socketOf(pid))) << what;
            ASSERT_TRUE(peer.send(c.code, c.code == QueryJobsCmd ? query : Body())) << what;
            if (!c.answered) {
                ASSERT_TRUE(peer.sendEndOfTransmission());
            }
            answered = peer.readRecord(words);
            if (answered && (c.code == HxJobInfoCmd || c.code == HxJobErrorCmd)) {
                EXPECT_TRUE(peer.sendRecord(Body().i32(1))) << what;
            }
            if (answered) {
                ASSERT_TRUE(peer.sendEndOfTransmission());
            }
            EXPECT_TRUE(peer.closedByPeer()) << what;
        });
        EXPECT_EQ(c.answered, answered) << what << LogWatch(logOf(pid)).text();
        if (!answered) continue;
        if (c.code == QueryJobsCmd) {
            // The whole job, then the integer 9, in the one record; its
            // status names the starter's machine, which the reader knows.
            Machine::get_machine("hostB");
            Element* job = nullptr;
            Element* end = nullptr;
            EXPECT_TRUE(readWords(words, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) {
                return Element::route_decode(s, job) && Element::route_decode(s, end);
            })) << what;
            Job* got = dynamic_cast<Job*>(job);
            ASSERT_NE(nullptr, got) << what;
            EXPECT_STREQ("hostA.cluster.12", got->id().c_str());
            long long nine = 0;
            EXPECT_TRUE(end != nullptr && end->to_int64(nine) && nine == 9) << what;
            Element::discard(job);
            Element::discard(end);
        } else if (c.code == QueryUserEnvCmd) {
            std::string user;
            std::vector<std::string> entries;
            ASSERT_TRUE(environmentAnswer(words, user, entries)) << what;
            EXPECT_EQ("nobody", user);
            // The job's own variables first, in order, a name twice; then
            // the step's system variables its set-up made.
            ASSERT_GE(entries.size(), 3u) << what;
            EXPECT_EQ((std::vector<std::string>{"A=1", "B=2", "A=1"}),
                      std::vector<std::string>(entries.begin(), entries.begin() + 3));
            EXPECT_TRUE(std::find(entries.begin(), entries.end(), "QUIVR_STEP_ID=hostA.12.0") != entries.end());
        } else {
            EXPECT_TRUE(carriesText(words, "blk7")) << what;
            EXPECT_TRUE(carriesText(words, "hostA.12.0")) << what;
        }
    }
    LogWatch log(logOf(pid));
    EXPECT_EQ(2, log.count("Transaction 31 (QueryJobsCmd) from user ")) << log.text();
    EXPECT_EQ(3, log.count("refused: not the step's owner.")) << log.text();

    // A block failure whose sender never acknowledges: no rejection.
    FakePeer daemon(block, "hostA");
    ASSERT_TRUE(daemon.connectUnix(socketOf(pid)));
    ASSERT_TRUE(daemon.send(HxJobErrorCmd));
    std::vector<unsigned> words;
    ASSERT_TRUE(daemon.readRecord(words));
    daemon.disconnect();
    EXPECT_TRUE(LogWatch(logOf(pid)).waitForLine("Could not receive ack or skip record from API")) << log.text();
    EXPECT_EQ(0, LogWatch(logOf(pid)).count("Received reject order"));

    // An acknowledged one, of the owner's or root's, rejects the step: the
    // starter ends.
    for (Sender who : {OWNER, ROOT}) {
        SCOPED_TRACE(senderNames[who]);
        if (who == ROOT) pid = holding(ownedJob());
        as(who, [&] {
            FakePeer peer(block, "hostA");
            peer.setTimeout(5000);
            ASSERT_TRUE(peer.connectUnix(socketOf(pid)));
            ASSERT_TRUE(peer.send(HxJobErrorCmd));
            std::vector<unsigned> answer;
            ASSERT_TRUE(peer.readRecord(answer));
            EXPECT_TRUE(carriesText(answer, "blk7"));
            EXPECT_TRUE(peer.sendRecord(Body().i32(1)));
            EXPECT_TRUE(peer.sendEndOfTransmission());
        });
        EXPECT_EQ(0, exitOf(pid)) << shown(pid);
        EXPECT_GE(LogWatch(logOf(pid)).find("Received reject order, step will be terminated. Halvex Step hostA.12.0 is "
                                            "rejected because block blk7 failed to boot."),
                  0)
            << shown(pid);
    }
}

TEST_F(StepQueriesTest, AStepWithoutEnvironmentsAnswersTheUserNameAndNoStrings) {
    ASSERT_TRUE(fakes.start(HOST));
    StarterJob job = ownedJob();
    job.environment.clear();
    pid_t pid = holding(job);
    ASSERT_GT(pid, 0);
    FakePeer daemon(block, "hostA");
    ASSERT_TRUE(daemon.connectUnix(socketOf(pid)));
    ASSERT_TRUE(daemon.send(QueryUserEnvCmd));
    std::vector<unsigned> words;
    ASSERT_TRUE(daemon.readRecord(words)) << LogWatch(logOf(pid)).text();
    std::string user;
    std::vector<std::string> entries;
    ASSERT_TRUE(environmentAnswer(words, user, entries));
    EXPECT_EQ("nobody", user);
    // Only the step's system variables: nothing of a job environment.
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), "QUIVR_STEP_OWNER=nobody") != entries.end());
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), "A=1") == entries.end());
    EXPECT_TRUE(fakes.rescript(HOST, "starter signal 0 KILL\n"));
}

}  // namespace

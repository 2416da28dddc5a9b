// The sshd request's answers that a real sshd cannot show: the starter made
// inside the test program, its children and clock the TestEnv's, the
// request's connection one end of a socket pair.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "job/Status.h"
#include "job/TaskInstance.h"
#include "prolog/AdministratorScriptsTest.h"
#include "fwork/InboundLimits.h"
#include "status/StatusMgr.h"
#include "support/PrivateNetwork.h"
#include "support/TestEnv.h"

namespace {
// Calls JobMgr::runSSHD directly and reads its answer from the other end of a socket pair. SetUp
// builds a manager with one ready task instance and a single configured port; a test then changes
// the states, the limits or the spawn result, and request() sends the record, hands over one end
// and decodes the reply. What the request left behind is checked in the log, the recorded spawns,
// the process list and the step's status. The manager runs in the test's thread, so whatever it
// waits for must be sent beforehand or come from a second thread.
const char* const STEP_ID = "hostA.8.0";
const char* const PID_FILE = "/var/run/sshd.Quivr.hostA.8.0.pid";
const char* const NOT_FOUND = "2512-034 File /var/run/sshd.Quivr.hostA.8.0.pid not found.";

// Tried once for the whole program: -1 means not yet tried, and a failure is remembered too, so
// that later tests skip without another attempt.
bool ownNetwork() {
    static int state = -1;
    if (state < 0) state = privateNetwork() ? 1 : 0;
    return state == 1;
}

class SshdAnswersTest : public AdministratorScriptsTest {
public:
    SshdAnswersTest() : AdministratorScriptsTest(STEP_ID, D_ALWAYS | D_JOB) {}
    void SetUp() override {
        if (!ownNetwork()) GTEST_SKIP() << "no network namespace of the test's own (not root?)";
        AdministratorScriptsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        configure({{"SSHD_PORTS", "24301"}});
        // The pid file is one of the test's tree; it is not there.
        env.fileCalls().mapPath(PID_FILE, dir.root() + "/sshd.pid");
        Starter::step_id = STEP_ID;
        mgr = new JobMgr(oneMasterTaskJob(STEP_ID, "nobody", uid, gid, dir.root(), "/bin/true", 0));
        instance = mgr->findTaskInstance(0);
        ASSERT_NE(nullptr, instance);
        // runSSHD refuses a terminated step and then looks for an instance in the ready state, so
        // these two states let a request through as far as starting the sshd.
        instance->state(TaskInstance::STATE_READY);
        mgr->status_mgr->statusRec()->state(Status::STATE_READY);
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    }
    // Also runs after a skip, when mgr is null and both descriptors may still be -1.
    void TearDown() override {
        for (int fd : pair)
            if (fd >= 0) close(fd);
        // The process objects go with their manager.
        if (mgr != nullptr) {
            while (StarterProcess* p = mgr->process_list.delete_first()) delete p;
        }
        delete mgr;
        AdministratorScriptsTest::TearDown();
    }
    // The manager answers on its end, which it closes: the int it sent, or
    // 1 when the connection closed with no answer.
    int request(bool with_record = true) {
        // The requester's record: the step id.
        const char id[] = "hostA.8.0";
        // The first word is the record mark: the high bit flags the last fragment, and 16 counts
        // the length word (4) and the id's 9 characters padded to 12.
        uint32_t head[2] = {htonl(0x80000000u | 16u), htonl(9u)};
        char record[24] = {};
        memcpy(record, head, sizeof(head));
        memcpy(record + 8, id, 9);
        if (with_record) {
            EXPECT_EQ((ssize_t)sizeof(record), write(pair[0], record, sizeof(record)));
        }
        int given = pair[1];
        // The manager closes this end; keeping the number would make TearDown close it a second
        // time, or close whatever had reused it.
        pair[1] = -1;
        mgr->runSSHD(given);
        unsigned char bytes[8];
        size_t got = 0;
        struct pollfd p = {pair[0], POLLIN, 0};
        // Stops at 8 bytes (a 4-byte mark and a 4-byte int), when the manager's end is closed, or
        // after 10 seconds without data.
        while (got < sizeof(bytes) && poll(&p, 1, 10000) > 0) {
            ssize_t n = read(pair[0], bytes + got, sizeof(bytes) - got);
            if (n <= 0) break;
            got += (size_t)n;
        }
        if (got != sizeof(bytes)) return 1;
        uint32_t words[2];
        memcpy(words, bytes, sizeof(words));
        EXPECT_EQ(0x80000004u, ntohl(words[0])) << "one int, the record's last fragment";
        // The cast restores the sign: -9 travels as 0xFFFFFFF7.
        return (int)ntohl(words[1]);
    }

    TestEnv env;
    JobMgr* mgr = nullptr;
    TaskInstance* instance = nullptr;
    int pair[2] = {-1, -1};
};

TEST_F(SshdAnswersTest, NothingIsStartedForATerminatedStepOrWithoutAReadyInstance) {
    struct Row {
        const char* what;
        Status::state_code step;
        TaskInstance::state_code task;
        int answer;
        const char* line;
    } rows[] = {
        {"terminated, an instance ready", Status::STATE_REMOVED, TaskInstance::STATE_READY, -9,
         "hostA.8.0 Request to start task failed, step is already terminated."},
        {"no instance ready", Status::STATE_RUNNING, TaskInstance::STATE_RUNNING, -7,
         "hostA.8.0 Request to start task failed, no tasks are in ready state."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mgr->status_mgr->statusRec()->state(r.step);
        instance->state(r.task);
        // request() gives away one end of the pair, so each row works on a new one.
        close(pair[0]);
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        EXPECT_EQ(r.answer, request());
        EXPECT_NE(std::string::npos, capture->all().find(r.line)) << capture->all();
    }
    EXPECT_TRUE(env.spawns().empty());
    EXPECT_EQ(0, mgr->process_list.size());
}

TEST_F(SshdAnswersTest, ARequesterThatSendsNothingHoldsTheStarterOnlyUntilTheFirstHeaderTimeout) {
    InboundLimits limits;
    limits.first_header_seconds = 1;
    InboundLimits::install(limits);
    mgr->status_mgr->statusRec()->state(Status::STATE_REMOVED);
    // With no record sent, skiprecord waits until the one-second deadline, and runSSHD then goes
    // on to its usual checks. The terminated step gives -9 without an sshd being started.
    EXPECT_EQ(-9, request(false));
    // The installed limits outlast this test, so the defaults are put back for the next one.
    InboundLimits::install(InboundLimits());
}

TEST_F(SshdAnswersTest, APidFileThatNeverAppearsIsWaitedForTenTimesOnTheEnvsClock) {
    // The clock moves on only when the manager sleeps on it.
    std::thread clock([&] {
        // runSSHD blocks the test's thread, so this one moves the clock: it waits for the i-th
        // sleep to be recorded, then adds the 100 ms that ends it, 1000 ms over the ten tries.
        for (int i = 1; i <= 10; i++)
            if (!env.waitForCalls("sleep", i, 20000) || !env.advance(100)) return;
    });
    int answer = request();
    clock.join();
    // -8 also stands for no free port; the ten log lines and the spawn below show that it was the
    // pid file.
    EXPECT_EQ(-8, answer);
    EXPECT_EQ(10, capture->count(NOT_FOUND)) << capture->all();
    std::vector<std::string> sleeps = env.journal().whats("sleep");
    EXPECT_EQ(std::vector<std::string>(10, "100"), sleeps);
    // The sshd stays the step's: running on its instance.
    ASSERT_EQ(1u, env.spawns().size());
    ASSERT_EQ(1, mgr->process_list.size());
    TaskProcess* sshd = dynamic_cast<TaskProcess*>(mgr->process_list.last());
    ASSERT_NE(nullptr, sshd);
    EXPECT_EQ(StarterProcess::SSHD, sshd->type());
    EXPECT_EQ(sshd, instance->taskProcess());
    EXPECT_EQ(TaskInstance::STATE_RUNNING, instance->state());
    EXPECT_EQ("/usr/sbin/sshd -p 24301 -o PidFile=/var/run/sshd.Quivr.hostA.8.0.pid -D",
              std::string(sshd->task_cmd.c_str()));
    EXPECT_EQ(-1, testStarter().exited) << "the step goes on";
}

TEST_F(SshdAnswersTest, AnSshdThatCannotBeStartedEndsTheStepWithNoAnswer) {
    // EAGAIN is 11 on Linux, the errno expected in the log line below.
    env.failSpawns("", EAGAIN);
    EXPECT_EQ(1, request()) << "the connection closed unanswered";
    EXPECT_NE(std::string::npos, capture->all().find("Cannot fork process for parallel task. errno=11"))
        << capture->all();
    EXPECT_EQ(Status::STATE_REJECTED, mgr->status_mgr->statusRec()->state());
    // The process is listed and bound to its instance only after a successful start, so a failed
    // one leaves neither behind.
    EXPECT_EQ(0, mgr->process_list.size());
    EXPECT_EQ(nullptr, instance->taskProcess());
    EXPECT_EQ(0, testStarter().exited) << "the step ended";
}

}  // namespace

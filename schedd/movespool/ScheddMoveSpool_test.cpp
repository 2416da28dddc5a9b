// A failed job-queue daemon's job taken over by a running Quivr_schedd
// (156): a fake move-spool command on hostB (an administrator) sends the
// job's records and listens for the job's result on its API port; the
// fake central manager and resource manager (hostB) answer the move as
// each case says; the fake start daemons (hostC, hostD, hostE) answer the
// update of the step's manager.
#include <set>
#include <string>
#include <vector>

#include "ObjectWords.h"
#include "ScheddMachinesTest.h"
#include "ScheddMoveSpoolClient.h"
#include "fwork/HostMap.h"
#include "job/MoveSpoolReturnData.h"
#include "sdo/Element.h"
#include "util/JobQueue.h"

namespace qvharness {
namespace {

const int API_PORT = 9700;
const char* const FAILED = "hostF";  // the failed daemon, known to nobody

// What the command heard of one job.
struct Result {
    bool heard = false;
    int rc = 0;
    int delete_job = -1;
    std::string job_id;
    std::string message;
};

class ScheddMoveSpoolTest : public ScheddMachinesTest {
protected:
    ScheddMoveSpoolTest() : api(block, "hostB") {
        api.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
        negotiator.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(1));
        resmgr.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(1));
    }

    void serveAndListen() {
        ASSERT_TRUE(api.listen(API_PORT));
        ASSERT_NO_FATAL_FAILURE(serve());
    }

    // Job `number` of the failed daemon, of `job_step_type`, owned by the
    // administrator.
    Job* failedJob(int number, const std::vector<StepSpec>& steps,
                   const char* scheduler = "_Quiverstak_scheduler_ID_") {
        if (!host_map_loaded) {
            std::string map = tree.root() + "/test-hosts";
            block.writeHostMap(map);
            HostMap::theHostMap().load(map.c_str());
            host_map_loaded = true;
        }
        std::vector<MovedStep> moved;
        for (const StepSpec& spec : steps) moved.push_back(MovedStep{spec.state, spec.machine_state, spec.machines});
        return failedDaemonJob(FAILED, number, moved, job_step_type, scheduler, ADMINISTRATOR_NAME);
    }

    // The command's exchange for `job` as `who`: each answer read, in
    // order (NO_REPLY where none came).
    std::vector<int> move(Job& job, int last_job = 1, Who who = ADMINISTRATOR, bool with_jcf = true,
                          bool broken_executables = false) {
        std::vector<int> answers;
        runAs(who, [&] {
            FakePeer command(block, "hostB");
            // A refused sender hears nothing: its wait is short.
            command.setTimeout(who == ADMINISTRATOR ? 20000 : 3000);
            answers = moveSpoolExchange(command, address(), job, last_job, API_PORT, FAILED, with_jcf,
                                        broken_executables);
        });
        return answers;
    }

    // The results the command got so far, in order.
    std::vector<Result> results() {
        std::vector<Result> seen;
        for (const Received& r : api.journal()) {
            if (r.malformed || r.code != RemoteReturnCmd) continue;
            Result result;
            result.heard = readWords(r.body, 0, r.version, [&](QvStream& s) {
                Element* e = nullptr;
                if (!Element::route_decode(s, e)) return false;
                MoveSpoolReturnData* data = dynamic_cast<MoveSpoolReturnData*>(e);
                if (data != nullptr) {
                    result.rc = data->return_code;
                    result.delete_job = data->delete_job;
                    result.job_id = data->job_id.c_str();
                    result.message = data->messages().c_str();
                }
                Element::discard(e);
                return data != nullptr;
            });
            seen.push_back(result);
        }
        return seen;
    }

    // The one result of the run, waited for.
    Result onlyResult() {
        EXPECT_TRUE(waitUntil([&] { return !results().empty(); }, 30000)) << log.text();
        std::vector<Result> seen = results();
        EXPECT_EQ(1u, seen.size()) << log.text();
        return seen.empty() ? Result() : seen[0];
    }

    static StepSpec idleStep() { return StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false}; }

    int resets(const FakePeer& peer) {
        int n = 0;
        for (int code : codes(peer)) n += code == ScheddResetCmd;
        return n;
    }

    FakePeer api;
};

struct ManagerCase {
    const char* name;
    std::vector<FakePeer::Reply> answers;  // the central manager's, in turn
    int rc;
    int delete_job;
    const char* message;
    bool kept;        // the job stays here, in the store
    bool reset_both;  // after the last job, both managers are reset
    bool event;       // the outside schedulers hear of the new ids
};

void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }

class ScheddMoveSpoolManagerTest : public ScheddMoveSpoolTest,
                                   public ::testing::WithParamInterface<ManagerCase> {};

// The central manager's answer decides the job's result, whether the job
// stays and whether both managers are reset after the last job.
TEST_P(ScheddMoveSpoolManagerTest, TheManagersAnswerDecidesTheResult) {
    const ManagerCase& c = GetParam();
    negotiator.answer(MoveSpoolJobsCmd, c.answers);
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    int cm_resets = resets(negotiator), rm_resets = resets(resmgr);
    Job* job = failedJob(5, {idleStep()});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    Result result = onlyResult();
    EXPECT_EQ(c.rc, result.rc) << result.message;
    EXPECT_EQ(c.delete_job, result.delete_job);
    EXPECT_EQ("hostF.5", result.job_id);
    EXPECT_NE(std::string::npos, result.message.find(c.message)) << result.message;
    // The event may be logged a moment after the result has gone.
    const char* event = "Send QVR_JOB_ID_CHANGE_EVENT for job hostF.5@hostF, the new job manager is hostA.";
    if (c.event) waitUntil([&] { return log.count(event) > 0; }, 20000);
    EXPECT_EQ(c.event ? 1 : 0, log.count(event)) << log.text();
    if (c.reset_both) {
        EXPECT_TRUE(waitUntil([&] { return resets(negotiator) > cm_resets && resets(resmgr) > rm_resets; }, 20000))
            << log.text();
    } else {
        EXPECT_EQ(cm_resets, resets(negotiator)) << log.text();
    }
    std::vector<Step*> steps = storedSteps();
    EXPECT_EQ(c.kept ? 1u : 0u, steps.size());
    if (c.kept && !steps.empty()) {
        EXPECT_EQ("hostF.5", std::string(steps[0]->job()->id().c_str()));
        EXPECT_EQ("hostA", std::string(steps[0]->job()->host().c_str()));
        EXPECT_NE(5, steps[0]->job()->jobqueue_key);
    }
}

const char* const MOVED = "The records for job hostF.5@hostA were successfully transferred.";
INSTANTIATE_TEST_SUITE_P(
    Answers, ScheddMoveSpoolManagerTest,
    ::testing::Values(
        ManagerCase{"Moved", {FakePeer::Reply::ack(1)}, 0, 1, MOVED, true, false, true},
        ManagerCase{"NotKnownThere", {FakePeer::Reply::ack(2)}, 0, 1, MOVED, true, true, false},
        ManagerCase{"FailedDaemonNotFenced", {FakePeer::Reply::ack(4)}, -44, 0,
                    "2512-730 The Quivr_schedd on host hostF is not fenced.", false, false, false},
        ManagerCase{"ThisDaemonFenced", {FakePeer::Reply::ack(5)}, -1, 0,
                    "2512-732 The Quivr_schedd on host hostA is fenced.", false, false, false},
        // Dropped here: the command must not count it as moved.
        ManagerCase{"AnyOtherAnswer", {FakePeer::Reply::ack(7)}, -1, 0, "2512-200 Errors encountered", false,
                    false, false},
        ManagerCase{"HangsUpOnceThenMoves", {FakePeer::Reply::hangUp(), FakePeer::Reply::ack(1)}, 0, 1, MOVED,
                    true, false, true},
        ManagerCase{"NeverAnswers", {FakePeer::Reply::hangUp()}, 0, 1, MOVED, true, true, false}),
    [](const ::testing::TestParamInfo<ManagerCase>& info) { return std::string(info.param.name); });

// A job whose id this daemon holds already (an earlier move's copy) is
// answered 3; its record in the failed spool may go.
TEST_F(ScheddMoveSpoolTest, AJobMovedTwiceIsRefusedTheSecondTime) {
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    Job* job = failedJob(5, {idleStep()});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job, 0)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return results().size() == 1; }, 20000)) << log.text();
    EXPECT_EQ((std::vector<int>{1, 3}), move(*job)) << log.text();
    job->rel_ref("test");
    ASSERT_TRUE(waitUntil([&] { return results().size() == 2; }, 20000)) << log.text();
    Result second = results()[1];
    EXPECT_EQ(-1, second.rc);
    EXPECT_EQ(1, second.delete_job);
    EXPECT_NE(std::string::npos, second.message.find("2512-731")) << second.message;
    EXPECT_EQ(1u, storedSteps().size());
}

// A user who is not an administrator moves nothing in.
TEST_F(ScheddMoveSpoolTest, AUserWhoIsNoAdministratorIsRefused) {
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    Job* job = failedJob(5, {idleStep()});
    std::vector<int> answers = move(*job, 1, ORDINARY_USER);
    job->rel_ref("test");
    EXPECT_NE(1, answers.empty() ? 1 : answers[0]) << log.text();
    EXPECT_EQ(0, log.count("Processing job")) << log.text();
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(0u, storedSteps().size());
}

// A moved job and a local job of the same number keep their own store
// records and spool files, also after a restart.
TEST_F(ScheddMoveSpoolTest, AMovedJobAndALocalJobOfTheSameNumberStaySeparate) {
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {idleStep()}));
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    Job* job = failedJob(1, {idleStep()});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    EXPECT_EQ(0, onlyResult().rc);
    ASSERT_NO_FATAL_FAILURE(restart());
    std::set<std::string> ids;
    std::set<int> keys;
    for (Step* s : storedSteps()) {
        ids.insert(s->job()->id().c_str());
        keys.insert(JobQueue::storeKey(*s->job()));
    }
    EXPECT_EQ((std::set<std::string>{"hostA.1", "hostF.1"}), ids);
    EXPECT_EQ(2u, keys.size());
}

// A daemon that is draining takes no job; the failed spool keeps it.
TEST_F(ScheddMoveSpoolTest, ADrainingDaemonRefusesTheJob) {
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    EXPECT_EQ(NO_REPLY, order("hostA", DrainCmd, Body(), 0));
    ASSERT_TRUE(log.waitForLine("DRAIN_COMMAND: Schedd is draining.", 10000)) << log.text();
    Job* job = failedJob(5, {idleStep()});
    EXPECT_EQ((std::vector<int>{1, 2}), move(*job)) << log.text();
    job->rel_ref("test");
    Result result = onlyResult();
    EXPECT_EQ(-38, result.rc);
    EXPECT_EQ(0, result.delete_job);
    EXPECT_EQ(0u, storedSteps().size());
}

// An outside scheduler's job is moved at the resource manager, which is
// the one reset after the last job when it did not know the job.
TEST_F(ScheddMoveSpoolTest, AnOutsideSchedulersJobIsMovedAtTheResourceManager) {
    resmgr.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(2));
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    int cm_resets = resets(negotiator), rm_resets = resets(resmgr);
    Job* job = failedJob(5, {idleStep()}, "outside_scheduler");
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    EXPECT_EQ(0, onlyResult().rc);
    EXPECT_TRUE(waitUntil([&] { return resets(resmgr) > rm_resets; }, 20000)) << log.text();
    EXPECT_EQ(cm_resets, resets(negotiator));
    int to_cm = 0;
    for (int code : codes(negotiator)) to_cm += code == MoveSpoolJobsCmd;
    EXPECT_EQ(0, to_cm);
}

struct FilesCase {
    const char* name;
    bool with_jcf;
    bool broken_executables;
    std::vector<int> answers;
    int rc;
};

void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

class ScheddMoveSpoolFilesTest : public ScheddMoveSpoolTest, public ::testing::WithParamInterface<FilesCase> {};

// A batch job's files: without a job command file it is stored right after
// its executables; executables that cannot be received end the move of
// the job (-6), and nothing of it stays.
TEST_P(ScheddMoveSpoolFilesTest, TheFilesOfABatchJobDecideWhetherItIsStored) {
    const FilesCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    Job* job = failedJob(5, {idleStep()});
    EXPECT_EQ(c.answers, move(*job, 1, ADMINISTRATOR, c.with_jcf, c.broken_executables)) << log.text();
    job->rel_ref("test");
    Result result = onlyResult();
    EXPECT_EQ(c.rc, result.rc) << result.message;
    EXPECT_EQ(c.rc == 0 ? 1 : 0, result.delete_job);
    EXPECT_EQ(c.rc == 0 ? 1u : 0u, storedSteps().size());
}

INSTANTIATE_TEST_SUITE_P(Files, ScheddMoveSpoolFilesTest,
                         ::testing::Values(FilesCase{"WithoutJobCommandFile", false, false, {1, 1, 1, 1}, 0},
                                           FilesCase{"ExecutablesNotReceived", true, true, {1, 1, -1}, -6}),
                         [](const ::testing::TestParamInfo<FilesCase>& info) { return std::string(info.param.name); });

// An interactive job's ZOR process hears of its new manager once the
// machines were told, then the command gets the result.
TEST_F(ScheddMoveSpoolTest, AnInteractiveJobsZorProcessIsToldItsNewManager) {
    FakePeer zor(block, "hostB");
    zor.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(zor.listen(API_PORT + 1));
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    job_step_type = Job::INTERACTIVE;
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC"};
    Job* job = failedJob(5, {spec});
    job->apiPort(API_PORT + 1);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    EXPECT_EQ(0, onlyResult().rc);
    std::vector<Received> told;
    auto toldZor = [&] {
        told.clear();
        for (const Received& r : zor.journal())
            if (!r.malformed && r.code == MoveSpoolJobsCmd) told.push_back(r);
        return !told.empty();
    };
    ASSERT_TRUE(waitUntil(toldZor, 20000)) << log.text();
    EXPECT_EQ(1u, told.size());
    EXPECT_TRUE(carriesText(told[0].body, "hostF.5"));
    EXPECT_TRUE(carriesText(told[0].body, "hostA"));
    EXPECT_TRUE(fakes.waitForLines("hostC", "code=156 command=0 class=- step=hostF.5.0", 1));
}

// A manager that did not know a job asks for resets that wait for the job
// flagged last.
TEST_F(ScheddMoveSpoolTest, TheResetsWaitForTheLastJob) {
    negotiator.answer(MoveSpoolJobsCmd, FakePeer::Reply::ack(2));
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    int cm_resets = resets(negotiator), rm_resets = resets(resmgr);
    Job* first = failedJob(5, {idleStep()});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*first, 0)) << log.text();
    first->rel_ref("test");
    ASSERT_TRUE(waitUntil([&] { return results().size() == 1; }, 20000)) << log.text();
    EXPECT_EQ(cm_resets, resets(negotiator));
    EXPECT_EQ(rm_resets, resets(resmgr));
    Job* last = failedJob(6, {idleStep()});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*last, 1)) << log.text();
    last->rel_ref("test");
    EXPECT_TRUE(waitUntil([&] { return resets(negotiator) == cm_resets + 1 && resets(resmgr) == rm_resets + 1; },
                          20000))
        << log.text();
}

// The recovery of a step whose machine does not know it takes the job's
// lock before the step's, as every holder of both does.
TEST_F(ScheddMoveSpoolTest, TheRecoveryTakesTheJobsLockBeforeTheSteps) {
    config.set("SCHEDD_DEBUG", "D_ALWAYS D_JOB D_FULLDEBUG D_LOCK");
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    ASSERT_TRUE(fakes.rescript("hostC", "order 156 ack 2\n"));
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC"};
    Job* job = failedJob(5, {spec});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    EXPECT_EQ(0, onlyResult().rc);
    const std::string recovery = "void WmDaemon::moveSpoolStartdRecovery(const string&, QvMachine*)";
    int job_at = log.find(recovery + ": Attempting to lock Job hostF.5 for write");
    int step_at = log.find(recovery + "-");
    ASSERT_GE(job_at, 0) << log.text();
    ASSERT_GE(step_at, 0) << log.text();
    EXPECT_LT(job_at, step_at);
}

struct MachineCase {
    const char* name;
    const char* script;  // of hostC and hostD
    Step::state_code state;
    const char* recovery;  // logged for the step on each machine; null: none
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class ScheddMoveSpoolMachinesTest : public ScheddMoveSpoolTest,
                                    public ::testing::WithParamInterface<MachineCase> {};

// A running step's machines learn their new manager; the job's result
// comes once both answered, and a machine that does not know the step or
// cannot be reached has the step forced off there by its state.
TEST_P(ScheddMoveSpoolMachinesTest, EachMachineOfAnActiveStepIsToldBeforeTheResult) {
    const MachineCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    for (const char* host : {"hostC", "hostD"}) ASSERT_TRUE(fakes.rescript(host, c.script)) << host;
    StepSpec spec{c.state, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC", "hostD"};
    Job* job = failedJob(5, {spec, idleStep()});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    Result result = onlyResult();
    EXPECT_EQ(0, result.rc) << result.message;
    for (const char* host : {"hostC", "hostD"}) {
        EXPECT_TRUE(fakes.waitForLines(host, "code=156 command=0 class=- step=hostF.5.0", 1))
            << host << ": " << fakes.journal(host).size();
    }
    EXPECT_EQ(0, commandsTo("hostE", 156, "hostF.5.0"));
    EXPECT_EQ(c.recovery == nullptr ? 0 : 2, log.count("Performing recovery on step hostF.5.0.")) << log.text();
    if (c.recovery != nullptr) {
        EXPECT_TRUE(waitUntil([&] { return log.count(c.recovery) >= 1; }, 20000)) << log.text();
    }
}

class ScheddMoveSpoolVersionTest : public ScheddMoveSpoolTest, public ::testing::WithParamInterface<int> {};

// A start daemon above version 159 gets the step's dispatch time with its
// new manager; one of 159 or below does not.
TEST_P(ScheddMoveSpoolVersionTest, TheDispatchTimeGoesToAStartDaemonAbove159) {
    int version = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveAndListen());
    Body versions;
    versions.i32(3).i32(5).str("hostC").str("hostD").str("hostE");
    versions.i32(3).i32(5).i32(version).i32(version).i32(version);
    EXPECT_EQ(NO_REPLY, order("hostB", ForwardStartdInfoTransaction, versions, 0));
    ASSERT_TRUE(log.waitForLine("Got ForwardStartdInfoTransaction cmd", 10000)) << log.text();
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC"};
    Job* job = failedJob(5, {spec});
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), move(*job)) << log.text();
    job->rel_ref("test");
    EXPECT_EQ(0, onlyResult().rc);
    std::string line = "code=156 command=0 class=- step=hostF.5.0 dispatch=" +
                       std::to_string(version > 159 ? (long long)MOVED_DISPATCH_TIME : 0LL) + " ";
    EXPECT_TRUE(fakes.waitForLines("hostC", line, 1)) << line << "\n" << fakes.journal("hostC").size();
}

INSTANTIATE_TEST_SUITE_P(Versions, ScheddMoveSpoolVersionTest, ::testing::Values(159, 160));

INSTANTIATE_TEST_SUITE_P(
    Answers, ScheddMoveSpoolMachinesTest,
    ::testing::Values(
        MachineCase{"Updated", "order 156 ack 1\n", Step::STATE_RUNNING, nullptr},
        MachineCase{"AlreadyEnded", "order 156 ack 3\n", Step::STATE_RUNNING, nullptr},
        MachineCase{"RunningStepNotThere", "order 156 ack 2\n", Step::STATE_RUNNING,
                    "forceIdle: Thread TI-"},
        MachineCase{"RemovePendingStepNotThere", "order 156 ack 2\n", Step::STATE_REMOVE_PENDING,
                    "forceRemove: Thread TI-"},
        MachineCase{"PendingStepUnreachable", "order 156 hangup\n", Step::STATE_PENDING,
                    "forceReject: Thread TI-"}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvharness

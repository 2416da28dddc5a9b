// The job-queue daemon's job and step classes: what they add to the
// framework's codings by route word (read back through the job store, and
// byte for byte on the other streams), the machine state a step's state
// maps to, the oldest protocol version of a step's machines, the
// notification test of a job, the dispatch records and the version query.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QueryMachineVersionOutboundTransaction.h"
#include "WmJob.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "support/CapturePrinter.h"
#include "support/ObjectCoding.h"
#include "support/ScratchDir.h"
#include "util/JobQueue.h"

namespace {

const int STORE = 0x26000000;
const int CM_JOB_LIST = 0x23000019;
const int QUERY_REPLY = 0x2100001f;

QvMachine* filedMachine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }

// The daemon's classes are what the factory makes, as in the daemon.
class WmJobModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        Job::install(WmJob::createWmJob);
        Step::install(WmStep::createWmStep);
    }
    void TearDown() override {
        Job::install<Job>(nullptr);
        Step::install<Step>(nullptr);
    }
};

WmStep* makeStep(const std::string& id, const char* machine) {
    WmStep* step = WmStep::createWmStep();
    step->id(id.c_str());
    step->state(Step::STATE_RUNNING);
    step->stepVars()->notification(StepVars::NOTIFY_NEVER);
    MachineStatusSet::cursor_t c = nullptr;
    step->machineStatus().insert_last(*filedMachine(machine), c);
    step->machineStatus().attribute(c)->state(Status::STATE_RUNNING);
    return step;
}

// Job 7 of host "wm-host" with `steps` steps; one reference, the caller's.
WmJob* makeJob(int steps) {
    WmJob* job = WmJob::createWmJob();
    job->get_ref("test");
    job->host("wm-host");
    job->number(7);
    job->resmgrjobid();
    job->jobqueue_key = 7;
    job->name("wm");
    for (int n = 0; n < steps; n++) job->addStep(makeStep("wm-host.7." + std::to_string(n), "wm-node-a"));
    return job;
}

WmStep* stepOf(Job& job, int n) {
    JobStepList::cursor_t cursor = nullptr;
    Step* s = job.steps()->next(cursor);
    for (int i = 0; i < n && s; i++) s = job.steps()->next(cursor);
    return dynamic_cast<WmStep*>(s);
}

// Makes `step` a scale-across step with one cluster in its set.
void addCluster(WmStep& step, const char* name) {
    step.stepVars()->clusterOption("scale_across");
    QvMCluster* cluster = new QvMCluster();
    cluster->setName(name);
    StepClusterSet::cursor_t c = nullptr;
    cluster->get_ref("test");
    ASSERT_TRUE(step.getStepClusters()->insert_last(*cluster, c));
    cluster->rel_ref("test");
}

Bytes encodeAs(Context& record, int route_word) {
    return encoded([&](QvStream& out) {
        out.peerVersion(230);
        out.routeFlag(route_word);
        return record.route(out) != 0;
    });
}

// The bytes of `record` coded by the framework's classes alone: what the
// daemon's classes add shows against them.
Bytes frameworkBytes(Context& record, int route_word) {
    Bytes mine = encodeAs(record, route_word);
    DecodeStream in(mine);
    (*in).peerVersion(230);
    (*in).routeFlag(route_word);
    Job::install<Job>(nullptr);
    Step::install<Step>(nullptr);
    Element* plain = nullptr;
    EXPECT_EQ(1, Element::route_decode(*in, plain));
    Job::install(WmJob::createWmJob);
    Step::install(WmStep::createWmStep);
    Context* c = dynamic_cast<Context*>(plain);
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(nullptr, dynamic_cast<WmJob*>(c));
    c->get_ref("test");
    Bytes bytes = encodeAs(*c, route_word);
    c->rel_ref("test");
    return bytes;
}

Bytes int64Element(unsigned long long v) { return words({56, (unsigned)(v >> 32), (unsigned)v}); }
Bytes intElement(int v) { return words({29, (unsigned)v}); }

// ---- Codings ---------------------------------------------------------------

std::vector<WmJob*> scanned;
int keepScanned(Job* job) {
    WmJob* wm = dynamic_cast<WmJob*>(job);
    EXPECT_NE(nullptr, wm) << "the store reads back the daemon's class";
    if (wm == nullptr) {
        job->rel_ref("test");
        return 0;
    }
    scanned.push_back(wm);
    return 0;
}

// Through the store and back: the job's own fields, the held-in-store bit
// the store sets, and a scale-across step's cluster set, whose cluster
// (no longer configured, and distributed to nowhere) is dropped while the
// rest of the step comes back.
TEST_F(WmJobModelTest, JobStoreKeepsTheDaemonsFields) {
    ScratchDir spool;
    WmJob* job = makeJob(2);
    job->scheddFlags(WmJobStructure::SCHEDD_OUTPUT_FILE_COPIES);
    job->movespoolStepCount(2);
    addCluster(*stepOf(*job, 1), "wm-cluster-east");
    stepOf(*job, 1)->startTime(1700000500);
    {
        JobQueue store(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
        ASSERT_EQ(0, store.store(job));
    }
    EXPECT_EQ(WmJobStructure::SCHEDD_OUTPUT_FILE_COPIES | WmJobStructure::SCHEDD_HELD_IN_STORE,
              job->scheddFlags());

    scanned.clear();
    JobQueue store(spool.root().c_str(), O_RDWR | O_CREAT, 0660, nullptr);
    ASSERT_EQ(1, store.scan(keepScanned));
    ASSERT_EQ(1u, scanned.size());
    WmJob* back = scanned[0];
    EXPECT_EQ(WmJobStructure::SCHEDD_OUTPUT_FILE_COPIES | WmJobStructure::SCHEDD_HELD_IN_STORE,
              back->scheddFlags());
    EXPECT_EQ(2, back->movespoolStepCount());
    ASSERT_EQ(2, back->steps()->size());
    WmStep* step = stepOf(*back, 1);
    ASSERT_NE(nullptr, step);
    EXPECT_STREQ("wm-host.7.1", step->id().c_str());
    EXPECT_EQ(1700000500, step->startTime());
    EXPECT_EQ(1, step->machineStatus().size()) << "fields after the skipped set are read";
    EXPECT_EQ(0, step->getStepClusters()->size()) << "a cluster without a job map is dropped";

    // Written again, the job is what was stored but for the set.
    EXPECT_EQ(0, store.terminate(*back));
    EXPECT_EQ(0u, back->scheddFlags() & WmJobStructure::SCHEDD_HELD_IN_STORE);
    back->rel_ref("test");
    job->rel_ref("test");
}

// The store's stream adds 22022 (64-bit) and 22024 (int) after the job's
// own fields; the other route words add nothing to the job, and a step
// adds 40121 for the store only, only when it is scale-across and has its
// cluster set.
TEST_F(WmJobModelTest, BytesAddedByRouteWord) {
    WmJob* job = makeJob(0);
    job->scheddFlags(0x100000006ULL);
    job->movespoolStepCount(3);
    Bytes framework = frameworkBytes(*job, STORE);
    Bytes expected(framework.begin(), framework.end() - 4);  // before the end id
    expected = expected + words({QV_VarJobScheddFlags}) + int64Element(0x100000006ULL) +
               words({QV_VarJobMoveSpoolStepCount}) + intElement(3) + words({0});
    EXPECT_EQ(expected, encodeAs(*job, STORE));
    for (int word : {CM_JOB_LIST, QUERY_REPLY, 0x27000000})
        EXPECT_EQ(frameworkBytes(*job, word), encodeAs(*job, word)) << std::hex << word;
    job->rel_ref("test");

    struct Case {
        const char* what;
        bool scale_across;
        bool with_set;
        int route_word;
        bool adds_clusters;
    } cases[] = {
        {"store, scale-across with a set", true, true, STORE, true},
        {"store, scale-across without a set", true, false, STORE, false},
        {"store, a set but not scale-across", false, true, STORE, false},
        {"central manager's job list", true, true, CM_JOB_LIST, false},
        {"job query reply", true, true, QUERY_REPLY, false},
    };
    for (const Case& c : cases) {
        WmStep* step = makeStep("wm-host.9.0", "wm-node-a");
        step->get_ref("test");
        if (c.with_set) addCluster(*step, "wm-cluster-west");
        step->stepVars()->clusterOption(c.scale_across ? "scale_across" : "");
        Bytes bytes = encodeAs(*step, c.route_word);
        Bytes plain = frameworkBytes(*step, c.route_word);
        if (c.adds_clusters) {
            ASSERT_GT(bytes.size(), plain.size()) << c.what;
            Bytes head(bytes.begin(), bytes.begin() + plain.size() - 4);
            EXPECT_EQ(Bytes(plain.begin(), plain.end() - 4), head) << c.what;
            Bytes next(bytes.begin() + plain.size() - 4, bytes.begin() + plain.size() + 4);
            EXPECT_EQ(words({QV_VarStepClusters, QV_AttributedSetType}), next) << c.what;
        } else {
            EXPECT_EQ(plain, bytes) << c.what;
        }
        step->rel_ref("test");
    }
}

// ---- Steps -----------------------------------------------------------------

TEST(WmStepTest, MachineStateOfEachStepState) {
    WmStep step;
    std::string mapped;
    for (int s = 0; s < Step::STATE_COUNT; s++) {
        step.state((Step::state_code)s);
        mapped += std::string(Step::stateName(s)) + ":" + Status::stateName(step.establishMachineState()) + " ";
    }
    EXPECT_EQ(
        "IDLE:IDLE PENDING:PENDING STARTING:READY RUNNING:RUNNING COMPLETE_PENDING:RUNNING "
        "REJECT_PENDING:RUNNING REMOVE_PENDING:RUNNING VACATE_PENDING:RUNNING COMPLETED:COMPLETED "
        "REJECTED:IDLE REMOVED:REMOVED VACATED:IDLE CANCELED:IDLE NOTRUN:IDLE TERMINATED:IDLE "
        "UNEXPANDED:IDLE SUBMISSION_ERR:IDLE HOLD:IDLE DEFERRED:IDLE NOTQUEUED:IDLE PREEMPTED:PREEMPTED "
        "PREEMPT_PENDING:RUNNING RESUME_PENDING:PREEMPTED MIGRATE_PENDING:IDLE MIGRATE_RUNNING:IDLE "
        "MIGRATE_PAUSED:IDLE MIGRATE_TERMINATING:IDLE ",
        mapped);
}

// The lowest version wins, each machine read under its shared lock; a
// machine not heard from yet makes it -1.
TEST(WmStepTest, OldestVersionOfTheStepsMachines) {
    struct Case {
        std::vector<int> versions;
        int oldest;
        int lowering_lines;
        int unknown_lines;
    } cases[] = {
        {{230, 220, 230}, 220, 1, 0},
        {{230}, 230, 0, 0},
        {{-1, 230}, -1, 0, 1},
        {{230, -1, 220}, -1, 1, 1},
        {{}, -1, 0, 0},
    };
    int run = 0;
    for (const Case& c : cases) {
        WmStep* step = WmStep::createWmStep();
        step->get_ref("test");
        step->id("wm-host.3.0");
        for (size_t i = 0; i < c.versions.size(); i++) {
            std::string name = "wm-version-" + std::to_string(run) + "-" + std::to_string(i);
            QvMachine* m = filedMachine(name.c_str());
            m->setLastKnownVersion(c.versions[i]);
            MachineStatusSet::cursor_t cursor = nullptr;
            step->machineStatus().insert_last(*m, cursor);
        }
        CapturedDefault log(D_FULLDEBUG | D_TREEDUMP | D_LOCK);
        step->updateOldestQVVersion();
        SCOPED_TRACE(run);
        EXPECT_EQ(c.oldest, step->oldestQVVersion());
        EXPECT_EQ(c.lowering_lines, log.log().count("The Oldest QV version of Step wm-host.3.0 is "));
        EXPECT_EQ(c.unknown_lines, log.log().count("protocol version.\n") + log.log().count(") version.\n"));
        int machines = (int)c.versions.size();
        EXPECT_EQ(machines, log.log().count("void WmStep::updateOldestQVVersion(): Acquired shared lock for machine"));
        EXPECT_EQ(machines, log.log().count("void WmStep::updateOldestQVVersion(): Released lock for machine"));
        step->rel_ref("test");
        run++;
    }
}

// Each machine's Status points at the last dispatch of its machine usage.
TEST(WmStepTest, ResetDispatchUsagesPointsAtTheLastDispatch) {
    WmStep* step = makeStep("wm-host.4.0", "wm-node-a");
    step->get_ref("test");
    MachineUsage* usage = step->insertMachineUsage(filedMachine("wm-node-a"));
    DispatchUsage* first = DispatchUsage::allocate();
    DispatchUsage* last = DispatchUsage::allocate();
    usage->addDispatchUsage(first);
    usage->addDispatchUsage(last);
    step->insertMachineUsage(filedMachine("wm-node-b"));  // no dispatch, no Status: nothing
    step->resetDispatchUsages();
    MachineStatusSet::cursor_t c = nullptr;
    step->machineStatus().next(c);
    EXPECT_EQ(last, step->machineStatus().attribute(c)->dispatchUsage());
    step->rel_ref("test");
}

// Every cluster is compared and each mismatch logged; the clusters' and
// the step's dispatch data go when the step goes back to idle.
TEST(WmStepTest, ClusterDispatchTimesAndTheirRemoval) {
    WmStep* step = makeStep("wm-host.5.0", "wm-node-a");
    step->get_ref("test");
    {
        CapturedDefault log(D_ALWAYS);
        EXPECT_TRUE(step->matchingDispatchTimes()) << "no clusters";
        EXPECT_TRUE(log.log().taken().empty());
    }
    step->dispatchTime(1700000000);
    addCluster(*step, "wm-cluster-1");
    addCluster(*step, "wm-cluster-2");
    addCluster(*step, "wm-cluster-3");
    time_t times[] = {1700000000, 0, 1700000009};
    StepClusterSet::cursor_t c = nullptr;
    for (time_t t : times) {
        step->getStepClusters()->next(c);
        step->getStepClusters()->attribute(c)->dispatchTime(t);
        MachineStatusSet::cursor_t mc = nullptr;
        step->getStepClusters()->attribute(c)->machineStatus().insert_last(*filedMachine("wm-node-b"), mc);
    }
    {
        CapturedDefault log(D_ALWAYS);
        EXPECT_FALSE(step->matchingDispatchTimes());
        EXPECT_EQ(2, log.log().count("is inconsistent with the step dispatch time"));
        EXPECT_EQ(1, log.log().count("Dispatch time (UNKNOWN) sent by cluster wm-cluster-2 for step wm-host.5.0"));
        EXPECT_EQ(1, log.log().count("sent by cluster wm-cluster-3"));
    }
    step->removeDispatchData();
    c = nullptr;
    while (step->getStepClusters()->next(c)) {
        WmClusterAttribute* a = step->getStepClusters()->attribute(c);
        EXPECT_EQ(0, a->machineStatus().size());
        EXPECT_EQ(0, a->dispatchTime());
    }
    EXPECT_EQ(3, step->getStepClusters()->size()) << "the clusters stay";
    EXPECT_EQ(0, step->machineStatus().size());
    EXPECT_EQ(0, step->dispatchTime());
    step->rel_ref("test");
}

// An empty record, no reply, and no global control lock while it runs; with
// no process to queue it on the question is dropped.
TEST(WmStepTest, VersionQueryIsAnEmptyRecordToTheResourceManager) {
    QueryMachineVersionOutboundTransaction* t = new QueryMachineVersionOutboundTransaction();
    t->get_ref("test");
    EXPECT_EQ(QV_XactSchedd << 28 | QV_XactResd << 24 | QueryMachineVersionCmd, t->routeFlag());
    EXPECT_EQ(234, QueryMachineVersionCmd);
    Bytes body = encoded([&](QvStream& out) { return t->executeCommand(&out) != 0; });
    EXPECT_TRUE(body.empty());
    EXPECT_NE(0, t->getStatus());
    t->rel_ref("test");

    WmStep step;
    step.ask_nodes_version_to_resmgr();
}

// ---- Jobs ------------------------------------------------------------------

TEST_F(WmJobModelTest, JobNotificationAsksForMoreThanErrors) {
    struct Case {
        std::vector<StepVars::notification_t> steps;
        bool wanted;
    } cases[] = {
        {{StepVars::NOTIFY_ALWAYS}, true},
        {{StepVars::NOTIFY_ERROR}, false},
        {{StepVars::NOTIFY_START}, true},
        {{StepVars::NOTIFY_NEVER}, false},
        {{StepVars::NOTIFY_COMPLETE}, true},
        {{StepVars::NOTIFY_REF}, true},
        {{}, false},
        {{StepVars::NOTIFY_NEVER, StepVars::NOTIFY_ERROR, StepVars::NOTIFY_COMPLETE}, true},
        {{StepVars::NOTIFY_NEVER, StepVars::NOTIFY_ERROR}, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        WmJob* job = makeJob((int)c.steps.size());
        for (size_t i = 0; i < c.steps.size(); i++) stepOf(*job, (int)i)->stepVars()->notification(c.steps[i]);
        EXPECT_EQ(c.wanted, job->jobNotification()) << run;
        job->rel_ref("test");
        run++;
    }
}

// fetch and insert of the daemon's two fields; insert takes the element
// over whatever it holds.
TEST_F(WmJobModelTest, FetchAndInsertOfTheDaemonsFields) {
    WmJob* job = makeJob(0);
    ASSERT_EQ(1, job->insert(QV_VarJobScheddFlags, Element::allocate_int64(0x5)));
    ASSERT_EQ(1, job->insert(QV_VarJobMoveSpoolStepCount, Element::allocate_int(4)));
    EXPECT_EQ(1, job->insert(QV_VarJobMoveSpoolStepCount, Element::allocate_string("four")));
    EXPECT_EQ(0x5u, job->scheddFlags());
    EXPECT_EQ(4, job->movespoolStepCount());
    long long flags = 0;
    int count = 0;
    Element* e = job->fetch(QV_VarJobScheddFlags);
    ASSERT_TRUE(e != nullptr && e->type() == QV_Int64Type && e->to_int64(flags));
    e->deallocate();
    e = job->fetch(QV_VarJobMoveSpoolStepCount);
    ASSERT_TRUE(e != nullptr && e->type() == QV_IntegerType && e->to_int(count));
    e->deallocate();
    EXPECT_EQ(5, flags);
    EXPECT_EQ(4, count);
    CapturedDefault log(D_FULLDEBUG);
    EXPECT_EQ(nullptr, job->fetch(QV_VarJobClusterInfo)) << "a job without cluster information";
    EXPECT_EQ(1, log.log().count("2539-568"));
    job->rel_ref("test");
}

}  // namespace

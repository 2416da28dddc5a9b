// A scale-across step's clusters in one process: the set's additions and
// removals, the attribute's coding by route word and its machine order,
// the set read back from the job store or another stream, and the
// scale-across timer's wake-ups that vacate nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ScheddStep.h"
#include "ScheddWorkers.h"
#include "WmStep.h"
#include "support/CapturePrinter.h"
#include "support/ObjectCoding.h"
#include "support/TestEnv.h"
#include "thread/Timer.h"

namespace {

const int STORE = 0x26000000;
const int CM_JOB_LIST = 0x23000019;
const int QUERY_REPLY = 0x2100001f;

QvMachine* filedMachine(const char* name) { return dynamic_cast<QvMachine*>(Machine::get_machine(name)); }

// A configured cluster of `name`, filed so that a decoding finds it; the
// registry holds it.
QvMCluster* filedCluster(const char* name) {
    QvMCluster* cluster = new QvMCluster();
    cluster->setName(name);
    QvMCluster::file(cluster);
    return cluster;
}

WmStep* scaleAcrossStep(const char* id) {
    WmStep* step = WmStep::createWmStep();
    step->get_ref("test");
    step->id(id);
    step->stepVars()->clusterOption("scale_across");
    return step;
}

void giveMachine(WmClusterAttribute& a, const char* machine) {
    MachineStatusSet::cursor_t c = nullptr;
    a.machineStatus().insert_last(*filedMachine(machine), c);
}

std::vector<std::string> names(WmStep& step) {
    std::vector<std::string> out;
    StepClusterSet::cursor_t c = nullptr;
    for (QvMCluster* cl = step.firstStepCluster(c); cl != nullptr; cl = step.nextStepCluster(c))
        out.push_back(cl->getName().c_str());
    return out;
}

std::vector<std::string> machineNames(WmClusterAttribute& a) {
    std::vector<std::string> out;
    MachineStatusSet::cursor_t c = nullptr;
    for (QvMachine* m = a.machineStatus().next(c); m != nullptr; m = a.machineStatus().next(c))
        out.push_back(m->getName().c_str());
    return out;
}

Bytes encodeAs(Context& record, int route_word) {
    return encoded([&](QvStream& out) {
        out.peerVersion(230);
        out.routeFlag(route_word);
        return record.route(out) != 0;
    });
}

Bytes intElement(int v) { return words({29, (unsigned)v}); }

class StepClustersTest : public ::testing::Test {
protected:
    void SetUp() override { Step::install(WmStep::createWmStep); }
    void TearDown() override {
        Step::install<Step>(nullptr);
        QvMCluster::clearRegistry();
    }
};

}  // namespace

// The set's operations on present and absent clusters: a cluster held
// already takes no reference and keeps its place, removals of what is not
// there change nothing, and the states are marked only where there are
// clusters.
TEST_F(StepClustersTest, AdditionsAndRemovalsOfPresentAndAbsentClusters) {
    QvMCluster* south = filedCluster("south");
    QvMCluster* east = filedCluster("east");
    WmStep* step = scaleAcrossStep("north.1.0");
    step->markClusterStates(Step::STATE_RUNNING);  // no clusters: nothing to mark
    StepClusterSet::cursor_t c = nullptr;
    EXPECT_EQ(nullptr, step->firstStepCluster(c));
    std::vector<QvMCluster*> both{south, east};
    step->addStepClusters(both);
    int held = south->display_ref();
    step->addStepCluster(south);
    EXPECT_EQ(held, south->display_ref()) << "a present cluster takes no reference";
    EXPECT_EQ((std::vector<std::string>{"south", "east"}), names(*step));

    step->removeStepCluster(string("west"));
    step->removeStepCluster(filedCluster("west"));
    EXPECT_EQ((std::vector<std::string>{"south", "east"}), names(*step));
    EXPECT_EQ(held, south->display_ref());

    step->markClusterStates(Step::STATE_PENDING);
    ASSERT_EQ(east, step->stepCluster("east", c));
    ASSERT_NE(nullptr, step->clusterAttribute(c));
    EXPECT_EQ(Step::STATE_PENDING, step->clusterAttribute(c)->state());

    step->removeStepCluster(string("south"));
    EXPECT_EQ(held - 1, south->display_ref()) << "the set's reference goes with the entry";
    EXPECT_EQ((std::vector<std::string>{"east"}), names(*step));
    step->removeAllStepClusters();
    EXPECT_EQ(0, step->getStepClusters()->size());
    EXPECT_EQ(nullptr, step->stepCluster("east", c));
    step->rel_ref("test");
}

// Moving a machine to the front keeps its status; an absent machine is
// refused and the first one stays.
TEST_F(StepClustersTest, MoveMachineToFront) {
    struct Case {
        const char* machine;
        bool moved;
        std::vector<std::string> order;
    } cases[] = {
        {"sa-node-c", true, {"sa-node-c", "sa-node-a", "sa-node-b"}},
        {"sa-node-a", true, {"sa-node-a", "sa-node-b", "sa-node-c"}},
        {"sa-node-z", false, {"sa-node-a", "sa-node-b", "sa-node-c"}},
    };
    for (const Case& k : cases) {
        WmClusterAttribute* a = WmClusterAttribute::createNew();
        a->get_ref("test");
        for (const char* m : {"sa-node-a", "sa-node-b", "sa-node-c"}) giveMachine(*a, m);
        MachineStatusSet::cursor_t c = nullptr;
        Status* status = a->machineStatus().attribute(*filedMachine(k.machine), c);
        if (status != nullptr) status->state(Status::STATE_RUNNING);
        EXPECT_EQ(k.moved, a->moveMachineToFront(filedMachine(k.machine))) << k.machine;
        EXPECT_EQ(k.order, machineNames(*a)) << k.machine;
        if (k.moved) {
            c = nullptr;
            Status* after = a->machineStatus().attribute(*filedMachine(k.machine), c);
            ASSERT_EQ(status, after) << k.machine;
            EXPECT_EQ(Status::STATE_RUNNING, after->state()) << k.machine;
        }
        a->rel_ref("test");
    }
}

// By route word: the store gets the state, the machines and the dispatch
// time, then the maps that are set; a query reply the machines only; any
// other stream nothing of the attribute's.
TEST_F(StepClustersTest, AttributeCodingByRouteWord) {
    struct Case {
        const char* what;
        int route_word;
        bool job_map;
        bool cred_map;
    } cases[] = {
        {"store without maps", STORE, false, false},
        {"store with a job map", STORE, true, false},
        {"store with both maps", STORE, true, true},
        {"query reply", QUERY_REPLY, true, true},
        {"central manager's list", CM_JOB_LIST, true, true},
    };
    for (const Case& k : cases) {
        WmClusterAttribute* a = WmClusterAttribute::createNew();
        a->get_ref("test");
        a->state(Step::STATE_RUNNING);
        a->dispatchTime(1700000123);
        giveMachine(*a, "sa-node-a");
        if (k.job_map) a->jobMap("JOBMAP", 6);
        if (k.cred_map) a->credMap("CR", 2);
        Bytes machines = encoded([&](QvStream& out) {
            out.peerVersion(230);
            out.routeFlag(k.route_word);
            Element* set = &a->machineStatus();
            return out.route(set) != 0;
        });
        Bytes body;
        if (k.route_word == STORE) {
            body = words({QV_VarWmClusterAttributeState}) + intElement(Step::STATE_RUNNING) +
                   words({QV_VarWmClusterAttributeMachines}) + machines + words({QV_VarWmClusterDispatchTime}) +
                   intElement(1700000123);
            if (k.job_map) body = body + words({QV_VarWmClusterAttributeJobMap, 6}) + Bytes{'J', 'O', 'B', 'M', 'A', 'P', 0, 0};
            if (k.cred_map) body = body + words({QV_VarWmClusterAttributeCredMap, 2}) + Bytes{'C', 'R', 0, 0};
        } else if (k.route_word == QUERY_REPLY) {
            body = words({QV_VarWmClusterAttributeMachines}) + machines;
        }
        EXPECT_EQ(words({QV_WmClusterAttributeType}) + body + words({0}), encodeAs(*a, k.route_word)) << k.what;

        if (k.route_word == STORE) {
            Bytes bytes = encodeAs(*a, STORE);
            DecodeStream in(bytes);
            (*in).routeFlag(STORE);
            WmClusterAttribute* back = WmClusterAttribute::createNew();
            back->get_ref("test");
            Element* into = back;
            ASSERT_EQ(1, Element::route_decode(*in, into)) << k.what;
            EXPECT_EQ(Step::STATE_RUNNING, back->state()) << k.what;
            EXPECT_EQ(1700000123, back->dispatchTime()) << k.what;
            EXPECT_EQ((std::vector<std::string>{"sa-node-a"}), machineNames(*back)) << k.what;
            EXPECT_EQ(k.job_map, back->hasJobMap()) << k.what;
            if (k.job_map) {
                EXPECT_EQ(std::string("JOBMAP"), std::string(back->jobMap()->dptr, back->jobMap()->dsize));
            }
            EXPECT_EQ(k.cred_map, back->credMap() != nullptr) << k.what;
            back->rel_ref("test");
        }
        a->rel_ref("test");
    }
}

// The cluster set through a stream: the store's reading keeps only the
// clusters the step was distributed to, any other keeps them all.
TEST_F(StepClustersTest, ClustersReadBackByStream) {
    QvMCluster* south = filedCluster("south");
    QvMCluster* east = filedCluster("east");
    WmStep* step = scaleAcrossStep("north.2.0");
    step->addStepCluster(south);
    step->addStepCluster(east);
    StepClusterSet::cursor_t c = nullptr;
    step->stepCluster("east", c);
    step->clusterAttribute(c)->jobMap("MAP", 3);
    step->clusterAttribute(c)->state(Step::STATE_IDLE);
    for (int word : {STORE, 0x27000000}) {
        Bytes set = encoded([&](QvStream& out) {
            out.peerVersion(230);
            out.routeFlag(STORE);  // the store's coding carries the maps
            Element* e = step->getStepClusters();
            return out.route(e) != 0;
        });
        DecodeStream in(set);
        (*in).routeFlag(word);
        WmStep* back = scaleAcrossStep("north.2.0");
        ASSERT_EQ(1, back->decode(QV_VarStepClusters, *in)) << std::hex << word;
        std::vector<std::string> kept = word == STORE ? std::vector<std::string>{"east"}
                                                      : std::vector<std::string>{"south", "east"};
        EXPECT_EQ(kept, names(*back)) << std::hex << word;
        ASSERT_NE(nullptr, back->stepCluster("east", c));
        EXPECT_TRUE(back->clusterAttribute(c)->hasJobMap());
        back->rel_ref("test");
    }
    step->rel_ref("test");
}

// The central manager's job list names the clusters the step was
// distributed to (40120); a query reply adds their attributes (40126);
// a step distributed nowhere adds nothing.
TEST_F(StepClustersTest, DistributedClustersInTheListAndTheQueryReply) {
    WmStep* step = scaleAcrossStep("north.3.0");
    step->addStepCluster(filedCluster("south"));
    Bytes bare = encodeAs(*step, CM_JOB_LIST);
    for (int word : {CM_JOB_LIST, QUERY_REPLY}) {
        WmStep* fresh = scaleAcrossStep("north.3.0");
        fresh->addStepCluster(filedCluster("south"));
        EXPECT_EQ(encodeAs(*fresh, word), encodeAs(*step, word)) << "no job map, nothing added";
        StepClusterSet::cursor_t c = nullptr;
        fresh->stepCluster("south", c);
        fresh->clusterAttribute(c)->jobMap("MAP", 3);
        Bytes with = encodeAs(*fresh, word);
        Bytes without = encodeAs(*step, word);
        ASSERT_GT(with.size(), without.size());
        Bytes next(with.begin() + without.size() - 4, with.begin() + without.size() + 4);
        EXPECT_EQ(words({QV_VarStepScaleAcrossClusterList, QV_ContextListType}), next) << std::hex << word;
        bool attributes = false;
        for (size_t i = without.size(); i + 8 <= with.size(); i += 4)
            if (Bytes(with.begin() + i, with.begin() + i + 4) == words({QV_VarStepScaleAcrossClusterAttributes}))
                attributes = true;
        EXPECT_EQ(word == QUERY_REPLY, attributes) << std::hex << word;
        fresh->rel_ref("test");
    }
    (void)bare;
    step->rel_ref("test");
}

// The timer's wake-ups that vacate nothing: a step no longer dispatching,
// one whose every cluster holds a machine, and a cancelled timer. The
// waiting thread ends and gives its reference back each time.
TEST_F(StepClustersTest, TimerThatVacatesNothing) {
    TestEnv env;
    struct Case {
        const char* what;
        bool dispatching;
        bool machines;
        bool cancel;
    } cases[] = {
        {"no longer dispatching", false, false, false},
        {"every cluster has machines", true, true, false},
        {"cancelled", true, false, true},
    };
    for (const Case& k : cases) {
        WmStep* step = scaleAcrossStep("north.4.0");
        step->addStepCluster(filedCluster("south"));
        StepClusterSet::cursor_t c = nullptr;
        step->stepCluster("south", c);
        if (k.machines) giveMachine(*step->clusterAttribute(c), "sa-node-a");
        if (k.dispatching) step->flags(step->flags() | Step::FLAG_DISPATCHING);
        ScheddStep* ss = new ScheddStep(step, nullptr);
        ss->get_stepRef("test");
        int held = ss->display_ref();
        CapturedDefault log(D_ALWAYS);
        step->startSATimer(ss);
        EXPECT_TRUE(step->saTimerArmed()) << k.what;
        if (k.cancel) step->cancelSATimer();
        else EXPECT_TRUE(env.advance(301 * 1000)) << k.what;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ss->display_ref() != held && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(held, ss->display_ref()) << k.what << ": the thread gave its reference back";
        EXPECT_EQ(0, log.log().count("timed out waiting for resources")) << k.what;
        ss->rel_stepRef("test");
        step->rel_ref("test");
    }
}

// With the daemon's workers closed no thread can wait for the timer: it is
// disarmed and the reference taken for the thread is given back, without
// the failure line.
TEST_F(StepClustersTest, TimerWithoutAThreadLeavesNoReference) {
    WmStep* step = scaleAcrossStep("north.5.0");
    ScheddStep* ss = new ScheddStep(step, nullptr);
    ss->get_stepRef("test");
    int held = ss->display_ref();
    ScheddWorkers::close();
    CapturedDefault log(D_ALWAYS);
    step->startSATimer(ss);
    EXPECT_EQ(held, ss->display_ref());
    EXPECT_FALSE(step->saTimerArmed());
    EXPECT_EQ(0, log.log().count("Cannot start scale across timer thread"));
    ss->rel_stepRef("test");
    step->rel_ref("test");
}

// The central manager's change of steps (35) through a running
// Quivr_schedd: the fake central manager on hostB sends the parameters,
// the stored steps show what changed, and a fake start daemon of the
// step's primary machine journals the wall-clock extension it is sent.
#include <climits>
#include <string>
#include <vector>

#include "FakeStartds.h"
#include "ModifyBody.h"
#include "ScheddDaemonTest.h"
#include "job/HXCData.h"
#include "job/QvModifyParms.h"

namespace qvharness {
namespace {

const int HARD = QvModifyParms::MODIFY_HARD_LIMIT;
const int SOFT = QvModifyParms::MODIFY_SOFT_LIMIT;
const int GANG = QvModifyParms::MODIFY_GANG_OR_API;

// One operation of a request; a null value sends none.
struct Operation {
    int code;
    Element* (*value)();
};

Element* noValue() { return nullptr; }
template <long long V>
Element* int64Value() {
    return Element::allocate_int64(V);
}
template <int V>
Element* intValue() {
    return Element::allocate_int(V);
}
Element* scaleAcross() { return Element::allocate_string("Scale_Across"); }
Element* localOnly() { return Element::allocate_string("local"); }
Element* account() { return Element::allocate_string("acct-42"); }
Element* tasksResources() {
    return Element::allocate_string("ConsumableCpus(2) ConsumableMemory(1 gb) consumablecpus(5) Frames(0)");
}
Element* malformedResources() { return Element::allocate_string("ConsumableCpus(two)"); }
Element* emptyResources() { return Element::allocate_string(""); }
Element* nodeResources() { return Element::allocate_string("ConsumableMemory(512)"); }
Element* blockName() { return Element::allocate_string("R00-M1"); }
Element* smallClass() { return Element::allocate_string("small"); }
Element* fourDimensions() { return Element::allocate_string("2x2 X 1x4"); }
Element* twoDimensions() { return Element::allocate_string("2x2"); }

class ScheddJobModifyTest : public ScheddDaemonTest {
protected:
    ScheddJobModifyTest() : fakes(QV_FAKE_STARTD, programs, segments, block, tree.root() + "/startd") {}

    // The daemon serving; the fake start daemon of hostC listening and its
    // version told to the daemon.
    void serve() {
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        resmgr.answer(QueryMachineVersionCmd, FakePeer::Reply::none());
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        ASSERT_TRUE(fakes.start("hostC"));
        ASSERT_NO_FATAL_FAILURE(tellStartdVersions({"hostC"}));
    }

    // The request from `host` (the central manager's machine, hostB, unless
    // given); it has no answer, so the test waits for the daemon to take
    // the connection down.
    void modify(const std::vector<std::string>& steps, const std::vector<Operation>& operations,
                const char* host = "hostB") {
        FakePeer cm(block, host);
        ASSERT_TRUE(cm.connect(address(), SCHEDD_PORT));
        std::vector<std::pair<int, Element*>> made;
        for (const Operation& op : operations) made.push_back({op.code, op.value()});
        ASSERT_TRUE(cm.send(JobModifyCmd, modifyBody(steps, made)));
        ASSERT_TRUE(cm.sendEndOfTransmission());
        EXPECT_TRUE(cm.closedByPeer(10000));
    }

    // Ends the daemon once the preserve threads wrote `writes` steps, and
    // reads the stored steps back by id.
    std::vector<Step*> stored(int writes) {
        EXPECT_TRUE(waitUntil([&] { return log.count("successfully started to update step") >= writes; }, 10000))
            << log.text();
        EXPECT_TRUE(programs.signal(daemon, SIGTERM));
        EXPECT_EQ(0, exitStatus());
        Machine::get_machine("hostC");
        std::vector<Step*> steps;
        for (Job* job : readStore()) {
            JobStepList::cursor_t cursor = nullptr;
            for (Step* s = job->steps()->next(cursor); s != nullptr; s = job->steps()->next(cursor))
                steps.push_back(s);
        }
        return steps;
    }

    FakeStartds fakes;

    // A parallel step with a master task on hostC (its primary machine, when
    // `placed`) and a parallel task; the hard and soft limits 3600 and 1800,
    // first set at 3000 and not at all.
    static StepSpec limitedStep(bool placed) {
        StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        spec.parallel_mode = Step::PARALLEL;
        spec.node_tasks = 2;
        spec.shape = [placed](Step& step) {
            Task* master = Task::allocate();
            master->taskType(Task::MASTER);
            if (placed) {
                TaskInstance* instance = TaskInstance::allocate();
                instance->machineName("hostC");
                master->addTaskInstance(instance);
            }
            step.nodes().first()->addTask(master);
            step.stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, 3600, 1800);
            step.stepVars()->originalWallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, 3000, -1);
        };
        return spec;
    }

    static StepSpec plainParallelStep() { return limitedStep(true); }
    // A parallel step whose master task needs one processor (its name in
    // lower case) and whose parallel task needs eight, and whose node needs
    // a license.
    static StepSpec requiringStep() {
        StepSpec spec = limitedStep(true);
        auto limited = spec.shape;
        spec.shape = [limited](Step& step) {
            limited(step);
            Node* node = step.nodes().first();
            node->resourceReqs().add("License", 1);
            ContextList<Task>::cursor_t tc = nullptr;
            for (Task* t = node->tasks().next(tc); t != nullptr; t = node->tasks().next(tc))
                if (t->taskType() == Task::MASTER)
                    t->addResourceReq("consumablecpus", 1);
                else
                    t->addResourceReq("ConsumableCpus", 8);
        };
        return spec;
    }
    static StepSpec dataStagingStep() {
        StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        spec.step_var_flags = StepVars::STEPVARS_FLAG_STAGE_IN_STEP;
        return spec;
    }
    // A supercomputer step with a block of 8 nodes, a 1x2x3x4 torus and a
    // block name.
    static StepSpec blockStep() {
        StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        spec.parallel_mode = Step::HALVEX;
        spec.shape = [](Step& step) {
            StepVars* v = step.stepVars();
            v->hxSize(8);
            v->hxShape().setABCD(1, 2, 3, 4);
            v->hxShape().setConnABCD(HXC_TORUS, HXC_TORUS, HXC_TORUS, HXC_TORUS);
            v->hxBlock("B1");
        };
        return spec;
    }
    static StepSpec prioritizedStep() {
        StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
        spec.shape = [](Step& step) { step.sysprio(5); };
        return spec;
    }
};

std::string limits(Step* step) {
    StepVars* v = step->stepVars();
    return std::to_string(v->wallClockLimit().hard) + "/" + std::to_string(v->wallClockLimit().soft) + " first " +
           std::to_string(v->originalWallClockLimit().hard) + "/" + std::to_string(v->originalWallClockLimit().soft);
}

struct WallClockCase {
    const char* name;
    bool placed;
    std::vector<Operation> operations;
    const char* limits;
    const char* forwarded;  // the start daemon's journal line, null: none
};

void PrintTo(const WallClockCase& c, std::ostream* os) { *os << c.name; }

class ScheddWallClockTest : public ScheddJobModifyTest, public ::testing::WithParamInterface<WallClockCase> {};

TEST_P(ScheddWallClockTest, TheLimitsChangeAndTheStartDaemonHearsOfIt) {
    const WallClockCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {limitedStep(c.placed)}));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(modify({"hostA.1.0"}, c.operations));
    if (c.forwarded != nullptr) {
        ASSERT_TRUE(fakes.waitForLines("hostC", c.forwarded, 1)) << log.text();
        for (const std::string& line : fakes.journal("hostC"))
            if (line.find(c.forwarded) != std::string::npos) {
                EXPECT_NE(std::string::npos, line.find("code=35 command=0 class=- step=hostA.1.0")) << line;
            }
    } else if (!c.placed) {
        EXPECT_TRUE(log.waitForLine("No primary machine is found for step hostA.1.0", 10000)) << log.text();
    }
    std::vector<Step*> steps = stored(1);
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(c.limits, limits(steps[0]));
    if (c.forwarded == nullptr) {
        for (const std::string& line : fakes.journal("hostC"))
            EXPECT_EQ(std::string::npos, line.find("code=35")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ScheddWallClockTest,
    ::testing::Values(
        // Ten minutes on all four; an unset limit (-1) becomes 599. The
        // primary machine's start daemon gets the seconds and both flags.
        WallClockCase{"AddTenMinutesUnderAGangScheduler", true, {{WCLIMIT_ADD_MIN | HARD | SOFT | GANG, int64Value<10>}},
                      "4200/2400 first 3600/599", "extend=600,1,1"},
        WallClockCase{"WithoutAPrimaryMachineOnlyTheLimitsChange", false,
                      {{WCLIMIT_ADD_MIN | HARD | SOFT | GANG, int64Value<10>}}, "4200/2400 first 3600/599", nullptr},
        WallClockCase{"ANewHardLimitIsCurrentAndFirstSet", true, {{WALL_CLOCK_LIMIT | HARD, int64Value<900>}},
                      "900/1800 first 900/-1", nullptr},
        // The flag of the first operation holds for the second.
        WallClockCase{"AFlagStaysInForce", true,
                      {{JOB_TRACE | SOFT, intValue<1>}, {WALL_CLOCK_LIMIT, int64Value<700>}},
                      "3600/700 first 3000/700", nullptr},
        // Saturated, then narrowed to the int range.
        WallClockCase{"AHugeAdditionStopsAtTheIntRange", true,
                      {{WCLIMIT_ADD_MIN | HARD, int64Value<LLONG_MAX / 2>}}, "2147483647/1800 first 2147483647/-1",
                      nullptr},
        WallClockCase{"AStringValueChangesNothing", true, {{WALL_CLOCK_LIMIT | HARD, account}},
                      "3600/1800 first 3000/-1", nullptr}),
    [](const ::testing::TestParamInfo<WallClockCase>& info) { return std::string(info.param.name); });

// The node's requirements, then each task's: "node[...] P[...] M[...]".
std::string requirements(Step* step) {
    auto list = [](ResourceReqList& reqs) {
        std::string out;
        for (QvResourceReq* r : reqs.entries())
            out += std::string(out.empty() ? "" : " ") + r->name().c_str() + "(" + std::to_string(r->amount()) + ")";
        return "[" + out + "]";
    };
    std::string out;
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* n = step->nodes().next(nc); n != nullptr; n = step->nodes().next(nc)) {
        out += "node" + list(n->resourceReqs());
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* t = n->tasks().next(tc); t != nullptr; t = n->tasks().next(tc))
            out += std::string(t->taskType() == Task::MASTER ? " M" : " P") + list(t->resourceReqs());
    }
    return out;
}
std::string blockSettings(Step* step) {
    StepVars* v = step->stepVars();
    std::string out = "size " + std::to_string(v->hxSize()) + " shape ";
    for (int d = 0; d < 4; d++) out += (d ? "x" : "") + std::to_string(v->hxShape().size(d));
    for (int d = 0; d < 4; d++) out += (d ? "," : "/") + std::string(CONNECTIVITY_LETTERS[v->hxShape().connectivity(d)].c_str());
    out += std::string(" block ") + v->hxBlock().c_str();
    if (v->flags() & StepVars::STEPVARS_FLAG_HX_ROTATE) out += " rotate";
    return out;
}
std::string priority(Step* step) {
    return std::to_string(step->sysprio()) + " was " + std::to_string(step->previousSysprio()) +
           ((step->flags() & Step::FLAG_SYSPRIO_FIXED) ? " fixed" : "");
}
std::string scaleAcrossFlag(Step* step) {
    return std::string(step->stepVars()->clusterOption().c_str()) +
           ((step->stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) ? " scale-across" : "");
}
std::string preemptableAndAccount(Step* step) {
    return std::to_string(step->preemptable()) + " " + step->stepVars()->accountNo().c_str();
}
std::string jobClass(Step* step) { return step->stepVars()->jobClass().c_str(); }
std::string dateAndTrace(Step* step) {
    return std::to_string((long long)step->stepVars()->startDate()) + " trace " + std::to_string(step->jobTrace());
}

TEST_F(ScheddJobModifyTest, EachOperationChangesItsStepAsAsked) {
    // The other operations, each against a step of its own in one daemon:
    // the stored step as the row's check reads it.
    struct OperationCase {
        const char* name;
        StepSpec (*step)();
        std::vector<Operation> operations;
        std::string (*seen)(Step*);
        const char* expected;
    };

    const OperationCase OPERATIONS[] = {
        {"ConsumableCpusSparesTheParallelStepsMasterTask", plainParallelStep, {{CONSUMABLE_CPUS, int64Value<4>}},
         requirements, "node[] P[ConsumableCpus(4)] M[]"},
        // A requirement held is updated, at any case of its name.
        {"ConsumableCpusUpdatesTheOnesHeld", requiringStep, {{CONSUMABLE_CPUS, int64Value<3>}}, requirements,
         "node[License(1)] P[ConsumableCpus(3)] M[consumablecpus(3)]"},
        {"SysprioWithTheSameValueIsStillFixed", prioritizedStep, {{SYSPRIO, intValue<5>}}, priority, "5 was 0 fixed"},
        {"SysprioWithANewValueKeepsThePrevious", prioritizedStep, {{SYSPRIO, intValue<9>}}, priority, "9 was 5 fixed"},
        {"ScaleAcrossInAnyCaseSetsTheFlag", plainParallelStep, {{CLUSTER_OPTION, scaleAcross}}, scaleAcrossFlag,
         "Scale_Across scale-across"},
        {"AnotherClusterOptionClearsIt", plainParallelStep, {{CLUSTER_OPTION, scaleAcross}, {CLUSTER_OPTION, localOnly}},
         scaleAcrossFlag, "local"},
        {"AClassIsTaken", plainParallelStep, {{JOB_CLASS, smallClass}}, jobClass, "small"},
        {"ADataStagingStepKeepsItsClass", dataStagingStep, {{JOB_CLASS, smallClass}}, jobClass, ""},
        {"ADataStagingStepStaysPreemptable", dataStagingStep, {{STEP_PREEMPTABLE, intValue<0>}, {ACCOUNT_NO, account}},
         preemptableAndAccount, "1 acct-42"},
        {"APreemptableSettingIsZeroOrOne", plainParallelStep, {{STEP_PREEMPTABLE, intValue<0>}, {ACCOUNT_NO, account}},
         preemptableAndAccount, "0 acct-42"},
        // The tasks' requirements are replaced, but a parallel step's master
        // task keeps its own; repeated names and zero amounts are left out.
        {"ResourcesReplaceTheTasksRequirements", requiringStep, {{RESOURCES, tasksResources}}, requirements,
         "node[License(1)] P[ConsumableCpus(2) ConsumableMemory(1073741824)] M[consumablecpus(1)]"},
        {"AMalformedResourcesTextChangesNothing", requiringStep, {{RESOURCES, malformedResources}}, requirements,
         "node[License(1)] P[ConsumableCpus(8)] M[consumablecpus(1)]"},
        {"AnEmptyResourcesTextEmptiesThem", requiringStep, {{RESOURCES, emptyResources}}, requirements,
         "node[License(1)] P[] M[consumablecpus(1)]"},
        {"NodeResourcesReplaceTheNodesRequirements", requiringStep, {{NODE_RESOURCES, nodeResources}}, requirements,
         "node[ConsumableMemory(536870912)] P[ConsumableCpus(8)] M[consumablecpus(1)]"},
        // Each block setting clears the others; a shape keeps its
        // connectivity, and a shape that does not read changes nothing.
        {"ABlockNameClearsSizeAndShape", blockStep, {{HX_BLOCK, blockName}}, blockSettings,
         "size 0 shape 0x0x0x0/M,M,M,M block R00-M1"},
        {"AShapeClearsSizeAndName", blockStep, {{HX_SHAPE, fourDimensions}}, blockSettings,
         "size 0 shape 2x2x1x4/T,T,T,T block "},
        {"ASizeClearsShapeAndName", blockStep, {{HX_SIZE, intValue<32>}}, blockSettings,
         "size 32 shape 0x0x0x0/M,M,M,M block "},
        {"AShapeOfTwoDimensionsIsRefusedAndRotateSet", blockStep, {{HX_SHAPE, twoDimensions}, {HX_ROTATE, intValue<1>}},
         blockSettings, "size 8 shape 1x2x3x4/T,T,T,T block B1 rotate"},
        // A value of the wrong kind, or none (the list ends early), is skipped;
        // the rest applies, and a code without an operation changes nothing.
        {"MistypedAndMissingValuesAreSkipped", plainParallelStep,
         {{JOB_TRACE, account}, {STARTDATE, intValue<1700000000>}, {18, intValue<1>}, {JOB_TRACE, noValue}},
         dateAndTrace, "1700000000 trace 0"},
    };
    std::vector<StepSpec> specs;
    for (const OperationCase& c : OPERATIONS) specs.push_back(c.step());
    ASSERT_NO_FATAL_FAILURE(storeJob(1, specs));
    ASSERT_NO_FATAL_FAILURE(serve());
    int i = 0;
    for (const OperationCase& c : OPERATIONS) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(modify({"hostA.1." + std::to_string(i++)}, c.operations));
    }
    std::vector<Step*> steps = stored(i);
    ASSERT_EQ((size_t)i, steps.size());
    for (size_t s = 0; s < steps.size(); s++) {
        EXPECT_EQ(OPERATIONS[s].expected, OPERATIONS[s].seen(steps[s])) << OPERATIONS[s].name;
    }
}

// An unknown step among three is skipped; the other two change and are
// stored.
TEST_F(ScheddJobModifyTest, AnUnknownStepIsSkippedAndTheOthersChange) {
    StepSpec spec{Step::STATE_IDLE, false, Status::STATE_IDLE, false};
    ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec, spec}));
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(modify({"hostA.1.0", "hostA.9.0", "hostA.1.1"}, {{JOB_TRACE, intValue<1>}}));
    EXPECT_TRUE(log.waitForLine("MODIFY: Cannot find step hostA.9.0. No modification will be done.", 10000));
    std::vector<Step*> steps = stored(2);
    ASSERT_EQ(2u, steps.size());
    EXPECT_EQ(1, steps[0]->jobTrace());
    EXPECT_EQ(1, steps[1]->jobTrace());
}

}  // namespace
}  // namespace qvharness

// Migrate orders (238) and the central manager's migrate start (240)
// through a running Quivr_schedd. The orders come from hostB as the
// administrator ("daemon"), the job's owner ("nobody") or a daemon (the
// test itself); a fake requester on hostB's "API" port reads the refusals
// and end reports (239), the fake central manager (hostB) journals the
// orders it is given and sends the migrate start, and fake peers on the
// start daemons' port of hostC, hostD and hostE journal their start orders.
#include <memory>

#include "MachineRecord.h"
#include "MigrationPeers.h"
#include "ScheddMachinesTest.h"
#include "job/CpuUsage.h"
#include "job/MigrateParms.h"
#include "job/MigrateUpdateData.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"

namespace qvharness {
namespace {

const char* const STEP = "hostA.1.0";  // on hostC and hostD, its ZOR process on hostC
const int API_PORT = 9700;
const int FIRST_PORT = 9701;  // the port of an order sent before another

struct Order {
    const char* step = STEP;
    int cmd_type = CMD_FROM_USER;
    const char* user = ADMINISTRATOR_NAME;  // the name the order claims
    std::vector<std::string> from = {"hostD"};
    std::vector<std::string> to = {"hostE"};
    int port = API_PORT;
};

class StepSpecs : public ScheddDaemonTest {
public:
    using ScheddDaemonTest::StepSpec;
};
using StepSpec = StepSpecs::StepSpec;

// A step of hostC and hostD, running there, its ZOR process on hostC.
StepSpec runningStep(std::function<void(Step&)> more = nullptr) {
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.machines = {"hostC", "hostD"};
    spec.shape = [more](Step& step) {
        step.zorHostname("hostC");
        if (more) more(step);
    };
    return spec;
}

class ScheddMigrationOrderTest : public ScheddMachinesTest {
protected:
    ScheddMigrationOrderTest() : requester(block, "hostB") {
        negotiator.answer(MigrateOrderCmd, FakePeer::Reply::none());
        negotiator.answer(MigrateUpdateCmd, FakePeer::Reply::none());
        resmgr.answer(ScheddInfoTransaction, FakePeer::Reply::none());
        for (const char* host : {"hostC", "hostD", "hostE"}) {
            startds.emplace_back(new FakePeer(block, host));
            startds.back()->answer(MigrateOrderCmd, FakePeer::Reply::none());
        }
    }

    // Job 1 of `owner` with `spec` as its step; the daemon serving, the
    // requester and the start daemons listening.
    void serveStep(const StepSpec& spec, const char* owner = ORDINARY_NAME) {
        ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}, "_Quiverstak_scheduler_ID_", owner));
        ASSERT_NO_FATAL_FAILURE(startServing());
        ASSERT_TRUE(log.waitForLine("Setting job key range", 10000)) << log.text();
        ASSERT_TRUE(requester.listen(API_PORT));
        for (auto& peer : startds) ASSERT_TRUE(peer->listen(FakeStartds::PORT));
    }

    // One order from hostB as `who`; nothing is answered on the connection.
    void migrateOrder(Who who, const Order& o) {
        MigrateParms* parms = new MigrateParms((CmdType)o.cmd_type);
        parms->get_ref("test");
        parms->step_id = o.step;
        parms->user_name = o.user;
        parms->port = o.port;
        for (const std::string& h : o.from) parms->from_list.insert(string(h.c_str()));
        for (const std::string& h : o.to) parms->to_list.insert(string(h.c_str()));
        Body body;
        body.object(*parms, QV_PROTOCOL_VERSION, routeWord(QV_XactAPI, QV_XactSchedd, MigrateOrderCmd));
        parms->rel_ref("test");
        runAs(who, [&] {
            FakePeer sender(block, "hostB");
            ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = QV_XactAPI;
            header.destination = QV_XactSchedd;
            ASSERT_TRUE(sender.send(MigrateOrderCmd, body, header));
            ASSERT_TRUE(sender.sendEndOfTransmission());
            EXPECT_TRUE(sender.closedByPeer(10000));
        });
    }

    // The administrator's order, accepted: the central manager has it.
    void acceptedOrder(const Order& o = Order()) {
        size_t before = migrateOrdersOf(negotiator).size();
        ASSERT_NO_FATAL_FAILURE(migrateOrder(ADMINISTRATOR, o));
        ASSERT_TRUE(waitUntil([&] { return migrateOrdersOf(negotiator).size() > before; }, 10000)) << log.text();
    }

    // The central manager's migrate start for `sent` (the step as it sends
    // it), less `cut_words` of its words; its answer.
    int migrateStart(Step* sent, size_t cut_words = 0) {
        return order("hostB", MigrateStartCmd, migrateStartBody(STEP, *sent, cut_words));
    }

    // A step as the central manager sends it: one migration node leaving
    // hostD (two processors in use there) for hostE.
    static Step* sentStep() {
        Step* step = Step::allocate();
        step->get_ref("test");
        step->id(STEP);
        step->state(Step::STATE_MIGRATE_PENDING);
        Node* node = Node::allocate();
        for (const char* host : {"hostD", "hostE"}) {
            UiLink<QvMachine>* c = nullptr;
            node->addMachine(dynamic_cast<QvMachine*>(Machine::get_machine(host)), c);
            if (std::string(host) == "hostD")
                node->machineUsage(c)->cpuUsages({new CpuUsage(), new CpuUsage()});
        }
        ContextList<Node>::cursor_t nc = nullptr;
        step->migrationNodes().insert_last(node, nc);
        return step;
    }

    // The start orders the fake start daemon of `host` got.
    std::vector<MigrateOrderSeen> startOrdersTo(const char* host) {
        for (auto& peer : startds)
            if (peer->host() == host) return migrateOrdersOf(*peer);
        return {};
    }

    // The end reports the central manager got.
    std::vector<MigrateUpdateSeen> centralManagerUpdates() { return migrateUpdatesOf(negotiator); }

    // The daemon's count of running steps, as its machine record to the
    // resource manager carries it after a resource manager notice; -1 when
    // none can be read.
    int runningCount() {
        size_t before = reportsOf(resmgr, ScheddInfoTransaction).size();
        order("hostA", RESDnotifyCmd, Body().str("hostB"), 0);
        if (!waitUntil([&] { return reportsOf(resmgr, ScheddInfoTransaction).size() > before; }, 10000))
            return -1;
        ScheddCounts counts = scheddCountsOf(reportsOf(resmgr, ScheddInfoTransaction).back());
        return counts.ok ? counts.running : -1;
    }

    static std::vector<Received> reportsOf(const FakePeer& peer, int code) {
        std::vector<Received> seen;
        for (const Received& r : peer.journal())
            if (!r.malformed && r.code == code) seen.push_back(r);
        return seen;
    }

    FakeMigrateRequester requester;
    std::vector<std::unique_ptr<FakePeer>> startds;
};

// ---- the order's refusals -------------------------------------------------

struct RefusalCase {
    const char* name;
    StepSpec spec;
    Job::step_type_t job_type;
    Who who;
    Order order;
    bool first_order;   // the administrator's accepted order goes first (port FIRST_PORT)
    const char* reply;  // in the requester's end report
    const char* logged = nullptr;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

Order ordered(std::function<void(Order&)> change) {
    Order o;
    change(o);
    return o;
}

class ScheddMigrationRefusalTest : public ScheddMigrationOrderTest,
                                   public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScheddMigrationRefusalTest, ARefusalReachesTheRequesterAndLeavesTheStepAsItWas) {
    const RefusalCase& c = GetParam();
    job_step_type = c.job_type;
    ASSERT_NO_FATAL_FAILURE(serveStep(c.spec));
    size_t orders_before = 0;
    if (c.first_order) {
        Order first;
        first.port = FIRST_PORT;
        ASSERT_NO_FATAL_FAILURE(acceptedOrder(first));
        orders_before = 1;
    }
    ASSERT_NO_FATAL_FAILURE(migrateOrder(c.who, c.order));
    ASSERT_TRUE(requester.waitForUpdates(1)) << log.text();
    std::vector<MigrateUpdateSeen> got = requester.updates();
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(c.order.step, got[0].step);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_END, got[0].event);
    EXPECT_EQ(MigrateUpdateData::MIGRATE_FAILED, got[0].return_code);
    EXPECT_EQ(MigrateUpdateData::UPDATE_FROM_SCHEDD, got[0].origin);
    EXPECT_NE(std::string::npos, got[0].message.find(c.reply)) << got[0].message;
    if (c.logged != nullptr) {
        EXPECT_TRUE(log.waitForLine(c.logged, 10000)) << log.text();
    }
    EXPECT_EQ(orders_before, migrateOrdersOf(negotiator).size()) << "a refused order goes nowhere";

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    Step* step = steps[0];
    EXPECT_EQ(c.first_order ? Step::STATE_MIGRATE_PENDING : c.spec.state, step->state());
    EXPECT_EQ(c.first_order ? FIRST_PORT : -1, step->migrateCmdPort());
    EXPECT_EQ(c.first_order ? 1 : 0, step->_migrate_from_hosts.size());
    EXPECT_EQ(c.first_order ? 1 : 0, step->_migrate_to_hosts.size());
}

const Job::step_type_t BATCH = Job::BATCH;
const Job::step_type_t INTERACTIVE = Job::INTERACTIVE;

INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddMigrationRefusalTest,
    ::testing::Values(
        RefusalCase{"StepNotFound", runningStep(), BATCH, ADMINISTRATOR,
                    ordered([](Order& o) { o.step = "hostA.9.0"; }), false,
                    "2512-836 Request to checkpoint or migrate job step hostA.9.0 is ignored, job step not found."},
        RefusalCase{"CheckpointingOff",
                    [] {
                        StepSpec s = runningStep();
                        s.checkpoint = StepVars::CHECKPOINT_NO;
                        return s;
                    }(),
                    BATCH, ADMINISTRATOR, Order(), false, "2512-840"},
        RefusalCase{"CheckpointPending", runningStep([](Step& s) { s.ckptCmdPort(9800); }), BATCH, ADMINISTRATOR,
                    Order(), false,
                    "2512-837 Request to checkpoint or migrate job step hostA.1.0 is ignored, a checkpoint or "
                    "migration is pending"},
        RefusalCase{"SecondMigration", runningStep(), BATCH, ADMINISTRATOR, Order(), true, "2512-837"},
        RefusalCase{"UserNotValidOnTheHost", runningStep(), BATCH, DAEMON_USER,
                    ordered([](Order& o) { o.user = "no-such-user"; }), false,
                    "User no-such-user is not valid on host hostA."},
        RefusalCase{"OwnerIsNoAdministrator", runningStep(), BATCH, ORDINARY_USER,
                    ordered([](Order& o) { o.user = ORDINARY_NAME; }), false,
                    "2512-835 User nobody is not authorized to checkpoint or migrate the job."},
        RefusalCase{"ClaimedDaemonTypeIsAUsers", runningStep(), BATCH, ORDINARY_USER,
                    ordered([](Order& o) {
                        o.user = ORDINARY_NAME;
                        o.cmd_type = CMD_FROM_SCHEDD;
                    }),
                    false, "2512-835 User nobody is not authorized",
                    "Migrate order from hostB claims a daemon sender without a daemon's credential"},
        RefusalCase{"NotRunning",
                    [] {
                        StepSpec s = runningStep();
                        s.state = Step::STATE_IDLE;
                        s.on_machine = false;
                        s.machines = {};
                        return s;
                    }(),
                    BATCH, ADMINISTRATOR, Order(), false,
                    "2512-838 Request to checkpoint or migrate job step hostA.1.0 is ignored because the job step "
                    "is not running, current state = IDLE."},
        RefusalCase{"ZorHostInTheFromList", runningStep(), BATCH, ADMINISTRATOR,
                    ordered([](Order& o) { o.from = {"hostD", "hostC"}; }), false,
                    "2512-763 Cannot migrate step hostA.1.0 from machine hostC because the ZOR process"},
        RefusalCase{"ZorHostInTheToListOfAnInteractiveJob", runningStep(), INTERACTIVE, ADMINISTRATOR,
                    ordered([](Order& o) { o.to = {"hostC"}; }), false,
                    "2512-764 Cannot migrate step hostA.1.0 to machine hostC because the ZOR process"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---- acceptance ---------------------------------------------------------

struct AcceptanceCase {
    const char* name;
    Who who;
    Order order;
};

void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.name; }

class ScheddMigrationAcceptanceTest : public ScheddMigrationOrderTest,
                                      public ::testing::WithParamInterface<AcceptanceCase> {};

// An accepted order is passed on to the central manager and marks the
// step's migration; the step is counted as running no more.
TEST_P(ScheddMigrationAcceptanceTest, AnAcceptedOrderGoesToTheCentralManagerAndTheStepIsPending) {
    const AcceptanceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveStep(runningStep()));
    EXPECT_EQ(1, runningCount());
    ASSERT_NO_FATAL_FAILURE(migrateOrder(c.who, c.order));
    ASSERT_TRUE(waitUntil([&] { return migrateOrdersOf(negotiator).size() == 1; }, 10000)) << log.text();
    MigrateOrderSeen sent = migrateOrdersOf(negotiator)[0];
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(QV_XactCM, sent.destination);
    EXPECT_EQ(STEP, sent.step);
    EXPECT_EQ(MigrateParms::MIGRATE_START, sent.migrate_type);
    EXPECT_EQ(API_PORT, sent.port);
    EXPECT_EQ(c.order.from, sent.from_list);
    EXPECT_EQ(c.order.to, sent.to_list);
    EXPECT_EQ(0, runningCount()) << "a migrating step is not counted as running";
    EXPECT_EQ(0u, requester.updates().size());

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_MIGRATE_PENDING, steps[0]->state());
    EXPECT_EQ(API_PORT, steps[0]->migrateCmdPort());
    EXPECT_EQ(string("hostB"), steps[0]->_migrate_cmd_machine);
    ASSERT_EQ(1, steps[0]->_migrate_from_hosts.size());
    EXPECT_EQ(string(c.order.from[0].c_str()), steps[0]->_migrate_from_hosts[0]);
    ASSERT_EQ(1, steps[0]->_migrate_to_hosts.size());
    EXPECT_EQ(string(c.order.to[0].c_str()), steps[0]->_migrate_to_hosts[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddMigrationAcceptanceTest,
    ::testing::Values(
        // A batch job may move to its ZOR process host.
        AcceptanceCase{"AdministratorToTheZorHostOfABatchJob", ADMINISTRATOR,
                       ordered([](Order& o) { o.to = {"hostC"}; })},
        // A daemon's credential may claim its type: no user is checked.
        AcceptanceCase{"DaemonClaimingItsType", DAEMON_USER, ordered([](Order& o) {
                           o.cmd_type = CMD_FROM_SCHEDD;
                           o.user = "no-such-user";
                       })}),
    [](const ::testing::TestParamInfo<AcceptanceCase>& info) { return std::string(info.param.name); });

// ---- the migrate start ----------------------------------------------------

// Each machine of the migration nodes gets its start order, with the CPU
// usages of its machine entry, and is pending in the migration set.
TEST_F(ScheddMigrationOrderTest, AnAcceptedStartOrdersEachMachineOfTheMigrationNodes) {
    ASSERT_NO_FATAL_FAILURE(serveStep(runningStep()));
    ASSERT_NO_FATAL_FAILURE(acceptedOrder());
    Step* sent = sentStep();
    EXPECT_EQ(1, migrateStart(sent));
    sent->rel_ref("test");
    for (const char* host : {"hostD", "hostE"}) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(waitUntil([&] { return startOrdersTo(host).size() == 1; }, 10000)) << log.text();
        MigrateOrderSeen o = startOrdersTo(host)[0];
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(QV_XactStartd, o.destination);
        EXPECT_EQ(STEP, o.step);
        EXPECT_EQ(MigrateParms::MIGRATE_START, o.migrate_type);
        EXPECT_EQ(CMD_FROM_SCHEDD, o.cmd_type);
        EXPECT_EQ(std::vector<std::string>{host}, o.from_list);
        EXPECT_EQ(std::string(host) == "hostD" ? 2u : 0u, o.cpu_usages);
        EXPECT_TRUE(o.credential) << "the job's credential goes with the order";
    }
    EXPECT_EQ(0u, startOrdersTo("hostC").size()) << "only the machines of the migration nodes";
    EXPECT_EQ(0u, centralManagerUpdates().size());

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_MIGRATE_PENDING, steps[0]->state());
    EXPECT_EQ(1, steps[0]->migrationNodes().size());
    // hostD shares its Status with the step's machine set.
    ASSERT_NE(nullptr, statusOn(steps[0], "hostD"));
    EXPECT_EQ(Status::STATE_MIGRATE_PENDING, statusOn(steps[0], "hostD")->state());
    EXPECT_EQ(Status::STATE_RUNNING, statusOn(steps[0], "hostC")->state());
}

// A start the daemon cannot take is answered 0 and ends the migration:
// both end reports, the step running again (counted as such) and its
// migration data gone. A step body that cannot be read whole changes
// nothing of the stored step.
TEST_F(ScheddMigrationOrderTest, AStartThatCannotBeReadWholeEndsTheMigrationAndLeavesTheStep) {
    ASSERT_NO_FATAL_FAILURE(serveStep(runningStep()));
    ASSERT_NO_FATAL_FAILURE(acceptedOrder());
    Step* sent = sentStep();
    sent->zorHostname("hostE");  // would show, had the body been read into the live step
    EXPECT_EQ(0, migrateStart(sent, 6));
    sent->rel_ref("test");
    ASSERT_TRUE(requester.waitForUpdates(1)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return centralManagerUpdates().size() == 1; }, 10000)) << log.text();
    for (const MigrateUpdateSeen& u : {requester.updates()[0], centralManagerUpdates()[0]}) {
        EXPECT_TRUE(u.ok);
        EXPECT_EQ(MigrateUpdateData::MIGRATE_END, u.event);
        EXPECT_EQ(-1, u.return_code);
        EXPECT_NE(std::string::npos, u.message.find("2512-300")) << u.message;
    }
    EXPECT_TRUE(log.waitForLine("Cannot receive step from central manager", 10000)) << log.text();
    EXPECT_EQ(1, runningCount()) << "the step is counted as running again";
    for (const char* host : {"hostC", "hostD", "hostE"}) EXPECT_EQ(0u, startOrdersTo(host).size()) << host;

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state());
    EXPECT_EQ(string("hostC"), steps[0]->zorHostname());
    EXPECT_EQ(0, steps[0]->migrationNodes().size());
    EXPECT_EQ(Status::STATE_RUNNING, statusOn(steps[0], "hostD")->state());
    EXPECT_EQ(-1, steps[0]->migrateCmdPort());
}

// A start for a step that is no longer pending is answered 0: the step
// keeps its state, and the migration ends with both reports.
TEST_F(ScheddMigrationOrderTest, AStartForAStepNoLongerPendingEndsTheMigration) {
    // A running step still marked with a migration's requester, read back
    // after a restart as one that migrates.
    ASSERT_NO_FATAL_FAILURE(serveStep(runningStep([](Step& s) {
        s._migrate_cmd_port = API_PORT;
        s._migrate_cmd_machine = "hostB";
        s._migrate_from_hosts.insert("hostD");
    })));
    Step* sent = sentStep();
    EXPECT_EQ(0, migrateStart(sent));
    sent->rel_ref("test");
    ASSERT_TRUE(requester.waitForUpdates(1)) << log.text();
    ASSERT_TRUE(waitUntil([&] { return centralManagerUpdates().size() == 1; }, 10000)) << log.text();
    for (const MigrateUpdateSeen& u : {requester.updates()[0], centralManagerUpdates()[0]}) {
        EXPECT_EQ(MigrateUpdateData::MIGRATE_END, u.event);
        EXPECT_EQ(-1, u.return_code);
        EXPECT_NE(std::string::npos, u.message.find("2512-838")) << u.message;
        EXPECT_NE(std::string::npos, u.message.find("current state = RUNNING")) << u.message;
    }
    EXPECT_EQ(1, runningCount());
    for (const char* host : {"hostC", "hostD", "hostE"}) EXPECT_EQ(0u, startOrdersTo(host).size()) << host;

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_RUNNING, steps[0]->state());
    EXPECT_EQ(0, steps[0]->migrationNodes().size());
    EXPECT_EQ(-1, steps[0]->migrateCmdPort());
}

// A step read back at STATE_MIGRATE_PENDING, with its from hosts (its
// migration under way across a restart) or without (the migration ended
// early and the step waits for its machines to end); the central manager's
// start for it, and its answer.
class ScheddMigrationReadBackTest : public ScheddMigrationOrderTest {
protected:
    int startReadBack(bool from_hosts) {
        StepSpec spec = runningStep([from_hosts](Step& s) {
            if (from_hosts) s._migrate_from_hosts.insert("hostD");
        });
        spec.state = Step::STATE_MIGRATE_PENDING;
        serveStep(spec);
        Step* sent = sentStep();
        int answer = migrateStart(sent);
        sent->rel_ref("test");
        return answer;
    }
};

TEST_F(ScheddMigrationReadBackTest, AMigrationUnderWayAcrossARestartTakesItsStart) {
    EXPECT_EQ(1, startReadBack(true));
    EXPECT_TRUE(waitUntil([&] { return startOrdersTo("hostE").size() == 1; }, 10000)) << log.text();
}

// Nothing is reported or moved again: that migration was reported when it
// ended.
TEST_F(ScheddMigrationReadBackTest, AMigrationThatEndedEarlyIsNotStartedAgain) {
    EXPECT_EQ(0, startReadBack(false));
    EXPECT_TRUE(log.waitForLine("no migration is in progress", 10000)) << log.text();
    EXPECT_EQ(0u, centralManagerUpdates().size());
    EXPECT_EQ(0u, startOrdersTo("hostE").size());
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(Step::STATE_MIGRATE_PENDING, steps[0]->state());
}

}  // namespace
}  // namespace qvharness

// Checkpoints on request through a running Quivr_schedd: orders (94) from
// the job's owner ("nobody"), another user, the administrator or a daemon
// (the test itself), sent from hostB, where a fake requester listens for
// the daemon's reports (93); the fake start daemons of hostC, hostD and
// hostE journal the orders and job commands they get; the updates come
// from a fake peer on a machine of the step, as its start daemon or master
// would send them.
#include <functional>

#include "ScheddMachinesTest.h"
#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "job/RemoteCmdParms.h"
#include "sdo/Element.h"

namespace qvharness {
namespace {

const char* const STEP = "hostA.1.0";  // on hostC and hostD
const int API_PORT = 9700;
const int LATER_PORT = 9701;  // the port of an order sent after another

struct Order {
    int type = CkptParms::CKPT_AND_CONTINUE;
    int cmd_type = CMD_FROM_USER;
    int port = API_PORT;
    const char* step = STEP;
    const char* user = ORDINARY_NAME;  // the name the order claims
    RemoteCmdParms* remote = nullptr;  // taken over by the order
};

class StepSpecs : public ScheddDaemonTest {
public:
    using ScheddDaemonTest::StepSpec;
};
using StepSpec = StepSpecs::StepSpec;

// A running step, with these step variable flags.
StepSpec running(int step_var_flags = 0) {
    StepSpec spec{Step::STATE_RUNNING, true, Status::STATE_RUNNING, false};
    spec.step_var_flags = step_var_flags;
    return spec;
}

// What a fake requester got: the event and error text of each update.
struct Report {
    int event;
    std::string text;
};

class ScheddCheckpointTest : public ScheddMachinesTest {
protected:
    ScheddCheckpointTest() : api(block, "hostB") {
        api.answer(CkptUpdateCmd, FakePeer::Reply::none());
        negotiator.answer(CkptUpdateCmd, FakePeer::Reply::none());
    }

    // Job 1 of `owner` with its one step on hostC and hostD, the daemon
    // serving and the requester listening.
    void serveStep(StepSpec spec, const char* owner = ORDINARY_NAME) {
        spec.machines = {"hostC", "hostD"};
        ASSERT_NO_FATAL_FAILURE(storeJob(1, {spec}, "_Quiverstak_scheduler_ID_", owner));
        ASSERT_NO_FATAL_FAILURE(serve());
        ASSERT_TRUE(api.listen(API_PORT));
    }

    // One order from hostB as `who`; nothing is answered on the
    // connection, which the daemon closes after the end of transmission.
    void order(Who who, const Order& o) {
        CkptParms* parms = new CkptParms((CmdType)o.cmd_type);
        parms->get_ref("test");
        parms->step_id = o.step;
        parms->ckpt_type_value = o.type;
        parms->port = o.port;
        parms->user_name = o.user;
        parms->remoteCmdParms(o.remote);
        int route = routeWord(QV_XactAPI, QV_XactSchedd, CkptOrderCmd);
        Body body;
        appendWords(body, objectWords(QV_PROTOCOL_VERSION, route,
                                      [&](QvStream& stream) { return parms->route(stream) != 0; }));
        parms->rel_ref("test");
        sendAs(who, "hostB", CkptOrderCmd, body, QV_XactAPI, nullptr);
    }

    // One update from `host` as a daemon; with `reply` the answer int is
    // read within `reply_ms` (NO_REPLY when none comes).
    void update(const char* host, int event, int return_code = 0, const char* text = "", int* reply = nullptr,
                int reply_ms = 10000) {
        CkptUpdateData* u = new CkptUpdateData();
        u->get_ref("test");
        u->step_id = STEP;
        u->event((CkptUpdateData::event_code)event);
        u->return_code = return_code;
        u->error_msg = text;
        int route = routeWord(QV_XactStartd, QV_XactSchedd, CkptUpdateCmd);
        Body body;
        appendWords(body, objectWords(QV_PROTOCOL_VERSION, route,
                                      [&](QvStream& stream) { return u->route(stream) != 0; }));
        u->rel_ref("test");
        sendAs(DAEMON_USER, host, CkptUpdateCmd, body, QV_XactStartd, reply, reply_ms);
    }

    void sendAs(Who who, const char* host, int code, const Body& body, int origin, int* reply,
                int reply_ms = 10000) {
        runAs(who, [&] {
            FakePeer sender(block, host);
            sender.setTimeout(reply_ms);
            ASSERT_TRUE(sender.connect(address(), SCHEDD_PORT));
            Header header;
            header.origin = origin;
            header.destination = QV_XactSchedd;
            ASSERT_TRUE(sender.send(code, body, header));
            if (reply != nullptr) *reply = sender.ack();
            ASSERT_TRUE(sender.sendEndOfTransmission());
            EXPECT_TRUE(sender.closedByPeer(10000));
        });
    }

    // The updates `peer` received on code `code`.
    static std::vector<Report> reportsOf(const FakePeer& peer, int code = CkptUpdateCmd) {
        std::vector<Report> seen;
        for (const Received& r : peer.journal()) {
            if (r.malformed || r.code != code) continue;
            CkptUpdateData* u = new CkptUpdateData();
            u->get_ref("test");
            Element* e = u;
            bool ok = readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& stream) {
                stream.routeFlag((int)r.route_word);
                return Element::route_decode(stream, e) != 0;
            });
            seen.push_back({ok ? u->event() : -1, ok ? u->error_msg.c_str() : ""});
            u->rel_ref("test");
        }
        return seen;
    }

    // The checkpoint orders the start daemon of `host` journaled with
    // `text` in their line.
    int ordersTo(const char* host, const std::string& text = "") {
        int n = 0;
        for (const std::string& line : fakes.journal(host))
            n += line.find("code=94 ") == 0 && line.find(text) != std::string::npos;
        return n;
    }
    bool waitForOrder(const char* host, const std::string& text) {
        return waitUntil([&] { return ordersTo(host, text) > 0; }, 10000);
    }
    bool waitForReport(const FakePeer& peer, size_t count, int code = CkptUpdateCmd) {
        return waitUntil([&] { return reportsOf(peer, code).size() >= count; }, 10000);
    }

    FakePeer api;
};

// ---- the order's checks -------------------------------------------------

struct OrderCase {
    const char* name;
    StepSpec spec;
    const char* owner;
    Who who;
    Order order;
    bool first_order;   // an accepted order of the owner goes first (port LATER_PORT + 1)
    const char* reply;  // in the requester's failure report; null: none
    const char* sent;   // in the start daemon's journal line of the order; null: none
    // The marks afterwards, as a later order of the administrator finds
    // them: FREE (it is taken), HELD (refused as busy) or NO_PROBE (the
    // step refuses every order).
    enum { HELD, FREE, NO_PROBE } marks;
    const char* logged = nullptr;  // a line the daemon logs for the order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

Order withType(int type, int cmd_type = CMD_FROM_USER) {
    Order o;
    o.type = type;
    o.cmd_type = cmd_type;
    return o;
}

StepSpec checkpointing(StepSpec spec, int setting) {
    spec.checkpoint = setting;
    return spec;
}

class ScheddCheckpointOrderTest : public ScheddCheckpointTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ScheddCheckpointOrderTest, AnOrderIsCheckedAgainstTheStepAndTheVerifiedSender) {
    const OrderCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serveStep(c.spec, c.owner));
    if (c.first_order) {
        Order first;
        first.type = CkptParms::CKPT_AND_HOLD;
        first.port = LATER_PORT + 1;
        first.user = ADMINISTRATOR_NAME;
        ASSERT_NO_FATAL_FAILURE(order(ADMINISTRATOR, first));
        ASSERT_TRUE(waitForOrder("hostC", "port=" + std::to_string(LATER_PORT + 1))) << log.text();
    }
    int before = ordersTo("hostC");
    ASSERT_NO_FATAL_FAILURE(order(c.who, c.order));
    if (c.reply != nullptr) {
        ASSERT_TRUE(waitForReport(api, 1)) << log.text();
        std::vector<Report> got = reportsOf(api);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(CkptUpdateData::CKPT_START_FAIL, got[0].event);
        EXPECT_NE(std::string::npos, got[0].text.find(c.reply)) << got[0].text;
    }
    if (c.sent != nullptr) {
        EXPECT_TRUE(waitForOrder("hostC", c.sent)) << log.text();
    }
    if (c.logged != nullptr) {
        EXPECT_TRUE(log.waitForLine(c.logged, 10000)) << log.text();
    }
    int later_sent = 0;
    if (c.marks != OrderCase::NO_PROBE) {
        Order later;
        later.port = LATER_PORT;
        later.user = ADMINISTRATOR_NAME;
        ASSERT_NO_FATAL_FAILURE(order(ADMINISTRATOR, later));
        if (c.marks == OrderCase::FREE) {
            EXPECT_TRUE(waitForOrder("hostC", "port=" + std::to_string(LATER_PORT))) << log.text();
            later_sent = 1;
        } else {
            EXPECT_TRUE(log.waitForLine("checkpoint already in progess", 10000)) << log.text();
        }
    }
    int sent = c.sent != nullptr ? 1 : 0;
    EXPECT_EQ(before + sent + later_sent, ordersTo("hostC")) << log.text();
    EXPECT_EQ(0, ordersTo("hostD")) << "only the first machine is ordered";
    if (c.reply == nullptr) {
        EXPECT_EQ(0u, reportsOf(api).size()) << log.text();
    }
}

const Order FOREIGN_STEP = [] {
    Order o;
    o.step = "hostA.9.0";
    return o;
}();

INSTANTIATE_TEST_SUITE_P(
    Orders, ScheddCheckpointOrderTest,
    ::testing::Values(
        OrderCase{"OwnerIsServed", running(), ORDINARY_NAME, ORDINARY_USER, Order(), false,
                  nullptr, "type=1 admin=0 port=9700", OrderCase::HELD},
        OrderCase{"AdministratorIsMarked", running(), "bin", ADMINISTRATOR, Order(), false,
                  nullptr, "type=1 admin=1 port=9700", OrderCase::HELD},
        OrderCase{"AnotherUserIsRefused", running(), "bin", ORDINARY_USER, Order(), false,
                  "is not authorized to checkpoint the job", nullptr, OrderCase::FREE},
        // A user's claim of a start daemon's flush is a user's order: the
        // owner check refuses it and nothing reaches the start daemon.
        OrderCase{"AClaimedStartdTypeIsAUsersOrder", running(), "bin", ORDINARY_USER,
                  withType(CkptParms::CKPT_AND_FLUSH, CMD_FROM_STARTD), false,
                  "is not authorized to checkpoint the job", nullptr, OrderCase::FREE,
                  "claims a daemon sender without a daemon's credential"},
        OrderCase{"AClaimedDaemonTypeToTerminateIsAUsersOrder", running(), "bin",
                  ORDINARY_USER, withType(CkptParms::CKPT_AND_TERMINATE, CMD_FROM_SCHEDD), false,
                  "is not authorized to checkpoint the job", nullptr, OrderCase::FREE,
                  "claims a daemon sender without a daemon's credential"},
        OrderCase{"ADaemonsFlushIsServed", running(), "bin", DAEMON_USER,
                  withType(CkptParms::CKPT_AND_FLUSH, CMD_FROM_STARTD), false, nullptr, "type=5 admin=0", OrderCase::HELD},
        OrderCase{"CheckpointingDisabled", checkpointing(running(), StepVars::CHECKPOINT_NO),
                  ORDINARY_NAME, ORDINARY_USER, Order(), false, "2512-840", nullptr, OrderCase::NO_PROBE},
        OrderCase{"HoldOfACoscheduledStep", running(StepVars::STEPVARS_FLAG_COSCHEDULE),
                  ORDINARY_NAME, ORDINARY_USER, withType(CkptParms::CKPT_AND_HOLD), false,
                  "checkpoint and hold option is not allowed for a coschedule step", nullptr, OrderCase::FREE},
        OrderCase{"StepNotRunning", StepSpec{Step::STATE_IDLE, false, Status::STATE_IDLE, false}, ORDINARY_NAME,
                  ORDINARY_USER, Order(), false, "2512-838", nullptr, OrderCase::NO_PROBE},
        OrderCase{"StepNotFound", running(), ORDINARY_NAME, ORDINARY_USER, FOREIGN_STEP, false,
                  "2512-836", nullptr, OrderCase::FREE},
        OrderCase{"AbortOfAStepNotCheckpointing", running(), ORDINARY_NAME, ORDINARY_USER,
                  withType(CkptParms::CKPT_ABORT), false, nullptr, nullptr, OrderCase::FREE,
                  "Request to abort checkpoint is ignored, job step is not checkpointing."},
        OrderCase{"SecondOrderWhileOneRuns", running(), ORDINARY_NAME, ORDINARY_USER, Order(),
                  true, "2512-837", nullptr, OrderCase::HELD},
        // An abort that fails the owner check leaves the running
        // checkpoint's marks alone, and tells nobody.
        OrderCase{"UnauthorisedAbortKeepsTheMarks", running(), "bin", ORDINARY_USER,
                  withType(CkptParms::CKPT_ABORT), true, nullptr, nullptr, OrderCase::HELD,
                  "User nobody is not authorized to request checkpoint operation for this job."},
        OrderCase{"AdministratorsAbortIsServed", running(), "bin", ADMINISTRATOR,
                  withType(CkptParms::CKPT_ABORT), true, nullptr, "type=6 admin=1", OrderCase::HELD}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// ---- the course of a checkpoint -----------------------------------------

TEST_F(ScheddCheckpointTest, AGrantedRequestStartsACheckpointWhoseEndHoldsTheStep) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    int reply = NO_REPLY;
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_REQUEST, 0, "", &reply));
    EXPECT_EQ(1, reply) << log.text();
    ASSERT_TRUE(waitForReport(negotiator, 1)) << log.text();
    EXPECT_EQ(CkptUpdateData::CKPT_START, reportsOf(negotiator)[0].event);
    EXPECT_TRUE(fakes.waitForLines("hostD", "command=215", 1)) << log.text();

    // A second request while the first runs gets no answer and is not
    // reported.
    reply = 0;
    ASSERT_NO_FATAL_FAILURE(update("hostD", CkptUpdateData::CKPT_REQUEST, 0, "", &reply, 1500));
    EXPECT_EQ(NO_REPLY, reply);
    EXPECT_TRUE(log.waitForLine("is ignored because the job is checkpointing", 10000)) << log.text();
    EXPECT_EQ(1u, reportsOf(negotiator).size());

    // The request's checkpoint ends; then an order to hold is taken and
    // its successful end holds the step and marks it to restart.
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END));
    ASSERT_TRUE(waitForReport(negotiator, 2)) << log.text();
    Order hold;
    hold.type = CkptParms::CKPT_AND_HOLD;
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, hold));
    ASSERT_TRUE(waitForOrder("hostC", "type=3")) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_START));
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END, 0, "checkpoint written\n"));
    ASSERT_TRUE(waitForReport(api, 1)) << log.text();
    std::vector<Report> got = reportsOf(api);
    EXPECT_EQ(CkptUpdateData::CKPT_END, got[0].event);
    EXPECT_TRUE(fakes.waitForLines("hostD", "command=216", 2)) << log.text();
    ASSERT_TRUE(waitForReport(negotiator, 4)) << log.text();

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_NE(0, steps[0]->flags() & Step::FLAG_USER_HOLD);
    EXPECT_NE(0, steps[0]->stepVars()->flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT);
    EXPECT_EQ(-1, steps[0]->ckptCmdPort());
    EXPECT_EQ(0, steps[0]->ckptCmdType());
}

// A hold that fails neither holds the step nor marks it to restart; a
// failed start frees the marks too and is told to the requester.
TEST_F(ScheddCheckpointTest, AFailedEndOrStartFreesTheMarksWithoutAHold) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    Order hold;
    hold.type = CkptParms::CKPT_AND_HOLD;
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, hold));
    ASSERT_TRUE(waitForOrder("hostC", "type=3")) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END, 5, "no space\n"));
    ASSERT_TRUE(waitForReport(api, 1)) << log.text();

    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostD", CkptUpdateData::CKPT_START));
    ASSERT_TRUE(waitForReport(negotiator, 2)) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostD", CkptUpdateData::CKPT_START_FAIL, 0, "cannot start\n"));
    ASSERT_TRUE(waitForReport(api, 2)) << log.text();
    EXPECT_EQ(CkptUpdateData::CKPT_START_FAIL, reportsOf(api)[1].event);
    // The central manager heard of the start, so it hears of its failure.
    ASSERT_TRUE(waitForReport(negotiator, 3)) << log.text();

    Order again;
    again.port = LATER_PORT;
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, again));
    EXPECT_TRUE(waitForOrder("hostC", "port=9701")) << log.text();

    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(0, steps[0]->flags() & Step::FLAG_USER_HOLD);
    EXPECT_EQ(0, steps[0]->stepVars()->flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT);
}

// An update from a machine that is not the step's, or one a user sends,
// changes nothing: the checkpoint stays in progress.
TEST_F(ScheddCheckpointTest, AForgedUpdateIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostE", CkptUpdateData::CKPT_END));
    EXPECT_TRUE(log.waitForLine("from hostE is ignored: not a machine of the step", 10000)) << log.text();
    {
        CkptUpdateData* u = new CkptUpdateData();
        u->get_ref("test");
        u->step_id = STEP;
        u->event(CkptUpdateData::CKPT_END);
        Body body;
        appendWords(body, objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactStartd, QV_XactSchedd, CkptUpdateCmd),
                                      [&](QvStream& stream) { return u->route(stream) != 0; }));
        u->rel_ref("test");
        ASSERT_NO_FATAL_FAILURE(sendAs(ORDINARY_USER, "hostC", CkptUpdateCmd, body, QV_XactStartd, nullptr));
        EXPECT_TRUE(log.waitForLine("refused: it takes a", 10000)) << log.text();
    }
    Order later;
    later.port = LATER_PORT;
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, later));
    EXPECT_TRUE(log.waitForLine("checkpoint already in progess", 10000)) << log.text();
    EXPECT_EQ(1, ordersTo("hostC"));
    EXPECT_EQ(0u, reportsOf(api).size());
    EXPECT_EQ(0u, reportsOf(negotiator).size()) << log.text();
}

// For a step of the checkpoint/restart product a start daemon's flush
// while the checkpoint runs waits for its end (here the master's result);
// one for a step that is not running vacates it at once, without an error.
TEST_F(ScheddCheckpointTest, AFlushOfACheckpointRestartStepWaitsForTheCheckpoint) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running(StepVars::STEPVARS_FLAG_STASISNET_JOB)));
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    Order flush = withType(CkptParms::CKPT_AND_FLUSH, CMD_FROM_STARTD);
    flush.port = LATER_PORT;
    ASSERT_NO_FATAL_FAILURE(order(DAEMON_USER, flush));
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_START));
    ASSERT_TRUE(waitForReport(negotiator, 1)) << log.text();
    EXPECT_EQ(0, commandsTo("hostC", VacateJobCmd, STEP)) << "the flush only waits";
    EXPECT_EQ(1, ordersTo("hostC"));
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_STATUS));
    EXPECT_TRUE(fakes.waitForLines("hostC", "command=" + std::to_string(VacateJobCmd), 1)) << log.text();
}

TEST_F(ScheddCheckpointTest, AFlushOfACheckpointRestartStepNotRunningVacatesIt) {
    StepSpec starting{Step::STATE_STARTING, true, Status::STATE_RUNNING, false};
    starting.step_var_flags = StepVars::STEPVARS_FLAG_STASISNET_JOB;
    ASSERT_NO_FATAL_FAILURE(serveStep(starting));
    Order flush = withType(CkptParms::CKPT_AND_FLUSH, CMD_FROM_STARTD);
    ASSERT_NO_FATAL_FAILURE(order(DAEMON_USER, flush));
    EXPECT_TRUE(fakes.waitForLines("hostC", "command=" + std::to_string(VacateJobCmd), 1)) << log.text();
    EXPECT_EQ(0, ordersTo("hostC"));
    EXPECT_EQ(0u, reportsOf(api).size());
}

// The central manager's removal of a checkpoint/restart-product step whose
// checkpoint runs sends the checkpoint's abort to the start daemon and
// waits: the step goes once the checkpoint has ended.
TEST_F(ScheddCheckpointTest, ARemovalOfACheckpointRestartStepWaitsForTheAbortedCheckpoint) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running(StepVars::STEPVARS_FLAG_STASISNET_JOB)));
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    EXPECT_EQ(1, ScheddMachinesTest::order("hostB", JobTerminateCmd, Body().str(STEP).str("nobody").i32(0)));
    EXPECT_TRUE(waitForOrder("hostC", "type=6 admin=0 port=-1")) << log.text();
    EXPECT_EQ(0, commandsTo("hostC", KillJobCmd, STEP));
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END, 1, "aborted\n"));
    EXPECT_TRUE(fakes.waitForLines("hostC", "command=" + std::to_string(KillJobCmd), 1)) << log.text();
}

// A step whose machines complete while its checkpoint runs completes at
// the checkpoint's end.
TEST_F(ScheddCheckpointTest, ACompletionWaitsForTheCheckpointsEnd) {
    negotiator.answer(JobCompletedCmd, FakePeer::Reply::ack(1));
    ASSERT_NO_FATAL_FAILURE(serveStep(running(StepVars::STEPVARS_FLAG_RESTART)));
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    for (const char* host : {"hostC", "hostD"}) ASSERT_NO_FATAL_FAILURE(reportState(host, STEP, 11));
    EXPECT_EQ(0u, reports(JobCompletedCmd).size()) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END));
    EXPECT_TRUE(waitUntil([&] { return reports(JobCompletedCmd).size() == 1; }, 20000)) << log.text();
}

// A step vacated while its checkpoint is pending tells the requester
// that the checkpoint's result will not come.
TEST_F(ScheddCheckpointTest, AStepVacatedFirstTellsTheWaitingRequester) {
    negotiator.answer(JobVacatedCmd, FakePeer::Reply::ack(1));
    ASSERT_NO_FATAL_FAILURE(serveStep(running(StepVars::STEPVARS_FLAG_RESTART)));
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    EXPECT_EQ(1, ScheddMachinesTest::order("hostB", JobTerminateCmd, Body().str(STEP).str("nobody").i32(1)));
    for (const char* host : {"hostC", "hostD"}) {
        ASSERT_TRUE(fakes.waitForLines(host, "command=56", 1)) << log.text();
        ASSERT_TRUE(fakes.rescript(host, std::string("report 0 63 step=") + STEP + " state=15\n"));
    }
    ASSERT_TRUE(waitForReport(api, 1)) << log.text();
    std::vector<Report> got = reportsOf(api);
    EXPECT_EQ(CkptUpdateData::CKPT_START_FAIL, got[0].event);
    EXPECT_NE(std::string::npos, got[0].text.find("terminated before checkpoint status could be determined"))
        << got[0].text;
}

// ---- delivery -----------------------------------------------------------

TEST_F(ScheddCheckpointTest, AnUndeliverableOrderIsToldAndFreesTheMarks) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    pid_t fake = fakes.pid("hostC");
    ASSERT_TRUE(fakes.signal("hostC", SIGTERM));
    ASSERT_EQ(0, programs.wait(fake, 10000));
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitForReport(api, 1, CkptUpdateCmd)) << log.text();
    std::vector<Report> got = reportsOf(api);
    EXPECT_EQ(CkptUpdateData::CKPT_START_FAIL, got[0].event);
    EXPECT_NE(std::string::npos, got[0].text.find("cannot be sent to the Startd on node hostC")) << got[0].text;
    EXPECT_TRUE(log.waitForLine("The checkpoint order was tried 4 times. Giving up.", 10000)) << log.text();
    std::vector<Step*> steps = storedSteps();
    ASSERT_EQ(1u, steps.size());
    EXPECT_EQ(-1, steps[0]->ckptCmdPort());
}

// ---- another cluster ----------------------------------------------------

// An order relayed from another cluster by a daemon reports its end as 146
// to the remote inbound daemon it names, never to the requester's port.
TEST_F(ScheddCheckpointTest, TheEndOfARelayedOrderGoesToTheRemoteInboundDaemon) {
    FakePeer inbound(block, "hostE");
    inbound.answer(RemoteCkptUpdateCmd, FakePeer::Reply::ack(1));
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    ASSERT_TRUE(inbound.listen(SCHEDD_PORT));
    Order relayed;
    relayed.cmd_type = CMD_FROM_SCHEDD;
    relayed.remote = new RemoteCmdParms();
    relayed.remote->orig_cluster = "far";
    relayed.remote->remote_inbound_schedd = "hostE";
    relayed.remote->local_outbound_schedd = "farSchedd";
    ASSERT_NO_FATAL_FAILURE(order(DAEMON_USER, relayed));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END));
    ASSERT_TRUE(waitForReport(inbound, 1, RemoteCkptUpdateCmd)) << log.text();
    EXPECT_EQ(CkptUpdateData::CKPT_END, reportsOf(inbound, RemoteCkptUpdateCmd)[0].event);
    EXPECT_EQ(0u, reportsOf(api).size());
    // The step's copy went with the end: a later local order reports to
    // its requester.
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, Order()));
    ASSERT_TRUE(waitUntil([&] { return ordersTo("hostC") == 2; }, 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_START_FAIL));
    EXPECT_TRUE(waitForReport(api, 1)) << log.text();
    EXPECT_EQ(1u, reportsOf(inbound, RemoteCkptUpdateCmd).size());
}

// The same remote parameters from a user are dropped: the order is a
// user's, reported to the requester's port.
TEST_F(ScheddCheckpointTest, RemoteParametersFromAUserAreDropped) {
    FakePeer inbound(block, "hostE");
    inbound.answer(RemoteCkptUpdateCmd, FakePeer::Reply::ack(1));
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    ASSERT_TRUE(inbound.listen(SCHEDD_PORT));
    Order relayed;
    relayed.remote = new RemoteCmdParms();
    relayed.remote->remote_inbound_schedd = "hostE";
    ASSERT_NO_FATAL_FAILURE(order(ORDINARY_USER, relayed));
    ASSERT_TRUE(waitForOrder("hostC", "type=1")) << log.text();
    EXPECT_TRUE(log.waitForLine("claims a daemon sender without a daemon's credential", 10000)) << log.text();
    ASSERT_NO_FATAL_FAILURE(update("hostC", CkptUpdateData::CKPT_END));
    ASSERT_TRUE(waitForReport(api, 1)) << log.text();
    EXPECT_EQ(0u, reportsOf(inbound, RemoteCkptUpdateCmd).size());
}

// The remote inbound daemon answers 146 with 1 and then returns the
// result, which names no port of a waiting command here and so goes
// nowhere; a torn 146 is neither answered nor returned.
TEST_F(ScheddCheckpointTest, ARemoteUpdateIsAnsweredThenReturned) {
    ASSERT_NO_FATAL_FAILURE(serveStep(running()));
    CkptUpdateData* u = new CkptUpdateData();
    u->get_ref("test");
    u->step_id = "far.1.0";
    u->event(CkptUpdateData::CKPT_END);
    RemoteCmdParms* route = new RemoteCmdParms();
    route->orig_cluster = "far";
    route->local_outbound_schedd = "farSchedd";
    u->remoteParms(route);
    int word = routeWord(QV_XactSchedd, QV_XactSchedd, RemoteCkptUpdateCmd);
    std::vector<unsigned> words =
        objectWords(QV_PROTOCOL_VERSION, word, [&](QvStream& stream) { return u->route(stream) != 0; });
    u->rel_ref("test");
    Body whole;
    appendWords(whole, words);
    int reply = NO_REPLY;
    ASSERT_NO_FATAL_FAILURE(sendAs(DAEMON_USER, "hostB", RemoteCkptUpdateCmd, whole, QV_XactSchedd, &reply));
    EXPECT_EQ(1, reply);
    EXPECT_TRUE(log.waitForLine("has no port (-1); nothing is sent.", 10000))
        << log.text();

    Body torn;
    appendWords(torn, std::vector<unsigned>(words.begin(), words.begin() + words.size() / 2));
    reply = 0;
    ASSERT_NO_FATAL_FAILURE(sendAs(DAEMON_USER, "hostB", RemoteCkptUpdateCmd, torn, QV_XactSchedd, &reply, 2000));
    EXPECT_EQ(NO_REPLY, reply);
    EXPECT_TRUE(log.waitForLine("Could not receive checkpoint update data", 10000)) << log.text();
    EXPECT_EQ(1, log.count("nothing is sent."));
}

}  // namespace
}  // namespace qvharness
